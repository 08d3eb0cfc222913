/*
 * Turns the host text of a URL into its normalized form, appended to the caller's string, and
 * reports which kind of host it was. Bracketed text goes through the IPv6 parser and serializer,
 * and opaque hosts are percent-encoded. Everything else is converted to an ASCII domain, and that
 * result, not the input, decides whether the host is really an IPv4 address to be rewritten in
 * dotted form. Failure is HostType::None, after which the string may still hold a partly written
 * host.
 */
#include "url/host_parser.h"

#include "url/idna.h"
#include "url/infra.h"
#include "url/percent_encoding.h"
#include "url/utf8.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qf::url::detail {

namespace {

// Applied to the converted domain, so a "%" that survives decoding is refused: "%2541" decodes
// once to "%41" and fails here.
bool is_forbidden_domain_code_point(unsigned char c)
{
    return c <= 0x1F || c == '%' || c == 0x7F || is_forbidden_host_code_point(c);
}

// IPv4 number parser. Values are clamped just above 2^32 so that huge inputs cannot overflow: every
// caller only compares them with limits below 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    // An empty part is an error, so "1..2" is no IPv4 address, while a bare "0x" counts as zero
    // further down.
    if (input.empty())
        return std::nullopt;
    std::uint64_t radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // A lone "0" is too short for this branch and stays decimal.
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty())
        return 0;
    constexpr std::uint64_t clamp = (std::uint64_t { 1 } << 32) + 1;
    std::uint64_t value = 0;
    for (char c : input) {
        int const digit = hex_digit_value(c);
        // The radix test also refuses digits that are valid in hexadecimal alone, such as the 8 in
        // "08".
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= radix)
            return std::nullopt;
        value = value * radix + static_cast<std::uint64_t>(digit);
        // Clamping at each digit keeps the next multiplication by at most 16 far inside 64 bits.
        if (value > clamp)
            value = clamp;
    }
    return value;
}

// Decides whether a domain must be an IPv4 address, looking at the last label after one trailing
// dot is dropped.
bool ends_in_a_number(std::string_view input)
{
    if (input.empty())
        return false;
    if (input.back() == '.')
        input.remove_suffix(1);
    auto const dot = input.rfind('.');
    std::string_view const last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // Catches hexadecimal labels such as "0x1f"; an empty last label gives false.
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all remaining bytes: "1.2.3" becomes 1.2.0.3.
std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    // A single trailing empty part is dropped (IPv4-empty-part is not fatal).
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto const dot = input.find('.', start);
        std::string_view const part = input.substr(start, dot == std::string_view::npos ? input.npos : dot - start);
        // Tested before the store below, so a fifth part cannot write past the array.
        if (count == 4)
            return std::nullopt;
        auto const number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last part may use the bytes the others leave: with three parts the limit is 2^16, with
    // one part 2^32.
    std::uint64_t const limit = std::uint64_t { 1 } << (8 * (5 - count));
    if (numbers[count - 1] >= limit)
        return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::string& out, std::uint32_t address)
{
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            out.push_back('.');
    }
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Takes the text without its brackets. A "::" takes up one piece itself, and `compress` is the
// index just after it; the pieces that follow are stored there at first and moved to the end once
// the total is known.
std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    Ipv6Address address {};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    std::size_t const size = input.size();
    // Reads past the end give -1, which no byte can equal, so the lookahead below needs no bounds
    // checks.
    auto c_at = [&](std::size_t i) -> int { return i < size ? static_cast<unsigned char>(input[i]) : -1; };

    if (c_at(pointer) == ':') {
        if (c_at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c_at(pointer) != -1) {
        // Eight pieces are filled but text remains; this also keeps the writes to `address` in
        // range.
        if (piece_index == 8)
            return std::nullopt;
        if (c_at(pointer) == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        // A fifth hexadecimal digit is left unread and fails the separator check below.
        while (length < 4 && c_at(pointer) != -1 && hex_digit_value(static_cast<char>(c_at(pointer))) >= 0) {
            value = value * 0x10 + static_cast<std::uint32_t>(hex_digit_value(static_cast<char>(c_at(pointer))));
            ++pointer;
            ++length;
        }
        if (c_at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal are the first decimal number of an embedded IPv4
            // address, so they are read again.
            pointer -= length;
            // The IPv4 tail takes two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (c_at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c_at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (c_at(pointer) == -1 || !is_ascii_digit(static_cast<char>(c_at(pointer))))
                    return std::nullopt;
                while (c_at(pointer) != -1 && is_ascii_digit(static_cast<char>(c_at(pointer)))) {
                    int const number = c_at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        // A second digit after a leading zero is refused, so "01" fails here
                        // although the IPv4 host parser takes it as octal.
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168 =
                // 0xC0A8.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (c_at(pointer) == ':') {
            ++pointer;
            // A single colon at the end is refused; in "1::" the second colon is still there and
            // is handled at the top of the loop.
            if (c_at(pointer) == -1)
                return std::nullopt;
        } else if (c_at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
        // "1::2" the 2 sits at index 2, `compress` is 2, and one swap puts it at index 7.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// "Find the IPv6 address compressed piece index": the first longest run of two or more zero pieces.
std::optional<std::size_t> ipv6_compressed_piece_index(Ipv6Address const& address)
{
    std::optional<std::size_t> longest_index;
    // Starting at 1 and comparing strictly rules out a lone zero and keeps the earlier of two
    // equal runs: 1:0:0:2:0:0:3:4 gives index 1.
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
        } else {
            if (!found_index)
                found_index = i;
            ++found_size;
        }
    }
    // A run that reaches the last piece meets no non-zero piece to close it, so it is compared
    // here.
    if (found_size > longest_size)
        return found_index;
    return longest_index;
}

void serialize_ipv6(std::string& out, Ipv6Address const& address)
{
    static constexpr char hex[] = "0123456789abcdef";
    auto const compress = ipv6_compressed_piece_index(address);
    bool ignore0 = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            // A preceding piece has already written its own colon, so one more completes the "::";
            // at index 0 both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::uint16_t const piece = address[i];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned const digit = (piece >> shift) & 0xFu;
            // Leading zeros are dropped, but the last digit is kept so that a zero piece prints as
            // "0".
            if (leading && digit == 0 && shift != 0)
                continue;
            leading = false;
            out.push_back(hex[digit]);
        }
        if (i != 7)
            out.push_back(':');
    }
}

// No case folding, IDNA or IPv4 detection happens here, and "%" is let through. The check runs
// before anything is appended, so a refused host leaves `out` unchanged.
HostType parse_opaque_host(std::string& out, std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return HostType::None;
    }
    percent_encode_append(out, input, EncodeSet::C0Control);
    return input.empty() ? HostType::Empty : HostType::Opaque;
}

bool starts_with_xn_label(std::string_view domain)
{
    std::size_t start = 0;
    while (start <= domain.size()) {
        auto const dot = domain.find('.', start);
        std::string_view const label = domain.substr(start, dot == std::string_view::npos ? domain.npos : dot - start);
        if (label.size() >= 4 && ascii_lowercase(label[0]) == 'x' && ascii_lowercase(label[1]) == 'n' && label[2] == '-'
            && label[3] == '-') {
            return true;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return false;
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// "Domain to ASCII" with beStrict false, appending to `out`.
bool domain_to_ascii_append(std::string& out, std::string_view domain)
{
    std::size_t const start = out.size();
    // Punycode labels are ASCII as well, but they must be decoded and validated, so they take the
    // IDNA path.
    if (is_ascii(domain) && !starts_with_xn_label(domain)) {
        // Equivalent to UTS #46 ToASCII for such input, and by far the common case.
        for (char c : domain)
            out.push_back(ascii_lowercase(c));
    } else {
        auto ascii = idna::to_ascii(domain);
        if (!ascii)
            return false;
        out += *ascii;
    }
    // Input made up of ignorable characters can map to nothing, and an empty domain is refused.
    if (out.size() == start)
        return false;
    // Checked after conversion because mapping can produce forbidden characters, such as "/" from
    // U+FF0F. Starting at `start` leaves out the caller's earlier text, which may rightly contain
    // them.
    for (std::size_t i = start; i < out.size(); ++i) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(out[i])))
            return false;
    }
    return true;
}

} // namespace

// "%" is absent because opaque hosts may contain it; the domain check adds it.
bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

HostType parse_host_append(std::string& out, std::string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        // Brackets must enclose the whole input, so "[::1" and "[::1]x" are refused.
        if (input.size() < 2 || input.back() != ']')
            return HostType::None;
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return HostType::None;
        out.push_back('[');
        serialize_ipv6(out, *address);
        out.push_back(']');
        return HostType::IPv6;
    }
    if (is_opaque)
        return parse_opaque_host(out, input);
    // Reached for non-opaque hosts alone; an empty opaque host was already reported as
    // HostType::Empty.
    if (input.empty())
        return HostType::None;

    std::size_t const start = out.size();
    bool ok = false;
    if (input.find('%') == std::string_view::npos) {
        ok = domain_to_ascii_append(out, input);
    } else {
        // Percent-decoded bytes need not be UTF-8; invalid sequences become U+FFFD, which ToASCII
        // then rejects.
        std::string const decoded = percent_decode(input);
        std::string domain;
        utf8_decode_without_bom(domain, decoded);
        ok = domain_to_ascii_append(out, domain);
    }
    if (!ok)
        return HostType::None;

    // This view points into `out`, so it must not be used once `out` is resized or appended to.
    std::string_view const ascii_domain(out.data() + start, out.size() - start);
    if (ends_in_a_number(ascii_domain)) {
        auto const ipv4 = parse_ipv4(ascii_domain);
        // There is no falling back to a domain: "1.2.3.4.5" ends in a number, has too many parts
        // and is refused.
        if (!ipv4)
            return HostType::None;
        out.resize(start);
        serialize_ipv4(out, *ipv4);
        return HostType::IPv4;
    }
    return HostType::Domain;
}

} // namespace qf::url::detail
