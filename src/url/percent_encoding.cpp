#include "url/percent_encoding.h"

#include "url/infra.h"
#include "url/utf8.h"

#include <array>
#include <cstdint>

namespace qf::url {

namespace {

constexpr std::uint8_t bit(EncodeSet set)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
}

// One byte of flags per input byte, one flag per encode set. Each set of the standard is a superset
// of the one it is defined from, so a character listed for a set is also added to every set built
// on it.
constexpr std::array<std::uint8_t, 256> make_encode_table()
{
    std::array<std::uint8_t, 256> table {};
    auto add
        = [&table](unsigned char c, std::uint8_t flags) { table[c] = static_cast<std::uint8_t>(table[c] | flags); };

    constexpr std::uint8_t all = 0xFF;
    constexpr std::uint8_t form = bit(EncodeSet::ApplicationXWwwFormUrlencoded);
    constexpr std::uint8_t from_component = bit(EncodeSet::Component) | form;
    constexpr std::uint8_t from_userinfo = bit(EncodeSet::Userinfo) | from_component;
    constexpr std::uint8_t from_path = bit(EncodeSet::Path) | from_userinfo;
    constexpr std::uint8_t from_query = bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) | from_path;
    constexpr std::uint8_t from_fragment = bit(EncodeSet::Fragment) | from_query;

    // C0 control percent-encode set: C0 controls and everything above U+007E.
    for (unsigned c = 0; c < 0x20; ++c)
        add(static_cast<unsigned char>(c), all);
    for (unsigned c = 0x7F; c < 0x100; ++c)
        add(static_cast<unsigned char>(c), all);

    // The fragment set adds space " < > `; the query set shares them all but the backquote, which
    // comes back with the path set. The special-query set adds only the apostrophe.
    for (unsigned char c : { ' ', '"', '<', '>' })
        add(c, from_fragment);
    add('`', bit(EncodeSet::Fragment) | from_path);
    add('#', from_query);
    add('\'', bit(EncodeSet::SpecialQuery) | form);
    for (unsigned char c : { '?', '^', '{', '}' })
        add(c, from_path);
    for (unsigned char c : { '/', ':', ';', '=', '@', '[', '\\', ']', '|' })
        add(c, from_userinfo);
    for (unsigned char c : { '$', '%', '&', '+', ',' })
        add(c, from_component);
    for (unsigned char c : { '!', '(', ')', '~' })
        add(c, form);
    return table;
}

constexpr std::array<std::uint8_t, 256> encode_table = make_encode_table();

constexpr char upper_hex[] = "0123456789ABCDEF";

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return (encode_table[byte] & bit(set)) != 0;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus)
{
    std::uint8_t const flag = bit(set);
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const byte = static_cast<unsigned char>(input[i]);
        bool const plus = space_as_plus && byte == ' ';
        if (!plus && (encode_table[byte] & flag) == 0)
            continue;
        out.append(input.data() + run_start, i - run_start);
        run_start = i + 1;
        if (plus) {
            out.push_back('+');
        } else {
            char const encoded[3] = { '%', upper_hex[byte >> 4], upper_hex[byte & 0xF] };
            out.append(encoded, 3);
        }
    }
    out.append(input.data() + run_start, input.size() - run_start);
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus)
{
    std::string out;
    out.reserve(input.size());
    percent_encode_append(out, input, set, space_as_plus);
    return out;
}

std::string percent_decode(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto const byte = static_cast<unsigned char>(input[i]);
        if (byte == '%' && i + 2 < input.size()) {
            int const high = hex_digit_value(static_cast<unsigned char>(input[i + 1]));
            int const low = hex_digit_value(static_cast<unsigned char>(input[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

} // namespace qf::url
