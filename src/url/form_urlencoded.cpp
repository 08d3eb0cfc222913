/*
 * Converts between form-encoded text and name-value pairs. Parsing cuts the input into views and
 * decodes each name and value separately, after the splitting, so an encoded "&" or "=" stays
 * data.
 */
#include "url/form_urlencoded.h"

#include "url/percent_encoding.h"
#include "url/utf8.h"

#include <algorithm>

namespace qf::url {

namespace {

// "+" becomes a space, then percent-decode, then UTF-8 decode without BOM with replacement.
std::string decode_form_part(std::string_view part)
{
    // The replacement has to come before percent-decoding, or a "+" written as "%2B" would turn
    // into a space too: "a+b%2Bc" gives "a b+c".
    std::string plus_as_space(part);
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    std::string const bytes = percent_decode(plus_as_space);
    std::string out;
    utf8_decode_without_bom(out, bytes);
    return out;
}

// Names and values are scalar value strings in the standard: invalid UTF-8 is read as U+FFFD.
void append_serialized_component(std::string& out, std::string_view value)
{
    if (is_valid_utf8(value)) {
        percent_encode_append(out, value, EncodeSet::ApplicationXWwwFormUrlencoded, true);
        return;
    }
    std::string well_formed;
    utf8_decode_without_bom(well_formed, value);
    percent_encode_append(out, well_formed, EncodeSet::ApplicationXWwwFormUrlencoded, true);
}

} // namespace

NameValueList form_urlencoded_parse(std::string_view input)
{
    NameValueList output;
    std::size_t start = 0;
    // start may equal the size after a trailing "&"; that last piece is empty and is skipped.
    while (start <= input.size()) {
        auto const amp = input.find('&', start);
        std::size_t const end = amp == std::string_view::npos ? input.size() : amp;
        std::string_view const bytes = input.substr(start, end - start);
        if (!bytes.empty()) {
            auto const eq = bytes.find('=');
            // Without "=", eq is npos and the whole piece is the name: "a" gives ("a", ""), while
            // "a=b=c" gives ("a", "b=c").
            std::string_view const name = bytes.substr(0, eq);
            std::string_view const value = eq == std::string_view::npos ? std::string_view {} : bytes.substr(eq + 1);
            output.emplace_back(decode_form_part(name), decode_form_part(value));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return output;
}

std::string form_urlencoded_serialize(NameValueList const& pairs)
{
    std::string output;
    for (auto const& [name, value] : pairs) {
        // Each pair writes at least its "=", so the output is empty only before the first pair,
        // even when names and values are empty.
        if (!output.empty())
            output.push_back('&');
        append_serialized_component(output, name);
        output.push_back('=');
        append_serialized_component(output, value);
    }
    return output;
}

std::string form_urlencoded_serialize_component(std::string_view value)
{
    std::string output;
    append_serialized_component(output, value);
    return output;
}

} // namespace qf::url
