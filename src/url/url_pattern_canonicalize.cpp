#include "url/url_pattern_canonicalize.h"

#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/url_pattern_unicode.h"

namespace qf::url::pattern {

namespace {

// The basic URL parser drops every ASCII tab and newline before it reads its input.
std::string without_tab_or_newline(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

// URLs with a host and a path, for the setters that run the parser with a state override: one
// special, one not (and without a default port).
std::optional<Url> special_dummy_url()
{
    static std::optional<Url> const url = Url::parse("https://dummy.test/");
    return url;
}

std::optional<Url> non_special_dummy_url()
{
    static std::optional<Url> const url = Url::parse("fake://dummy.test/");
    return url;
}

} // namespace

std::optional<std::string> canonicalize_protocol(std::string_view value)
{
    if (value.empty())
        return std::string {};
    std::string text(value);
    text += "://dummy.test";
    auto const url = Url::parse(text);
    if (!url)
        return std::nullopt;
    return std::string(url->scheme());
}

std::optional<std::string> canonicalize_username(std::string_view value)
{
    return percent_encode(value, EncodeSet::Userinfo);
}

std::optional<std::string> canonicalize_password(std::string_view value)
{
    return percent_encode(value, EncodeSet::Userinfo);
}

std::optional<std::string> canonicalize_hostname(std::string_view value)
{
    if (value.empty())
        return std::string {};
    // A special URL: hosts are read as domains (IDNA, lower case) and "\" ends the host.
    auto url = special_dummy_url();
    if (!url || !url->set_hostname(value))
        return std::nullopt;
    return std::string(url->hostname());
}

std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value)
{
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
            return std::nullopt;
        result += ascii_lowercase(c);
    }
    return result;
}

std::optional<std::string> canonicalize_port(std::string_view port, std::optional<std::string_view> protocol)
{
    if (port.empty())
        return std::string {};
    // The scheme lets the parser drop a default port; a scheme that cannot carry a port, or none,
    // is replaced by one without a default port.
    std::optional<Url> url;
    if (protocol && !protocol->empty() && *protocol != "file") {
        std::string text(*protocol);
        text += "://dummy.test/";
        url = Url::parse(text);
        if (url && (!url->has_host() || url->host().empty()))
            url.reset();
    }
    if (!url)
        url = non_special_dummy_url();
    if (!url || !url->set_port(port))
        return std::nullopt;
    auto const value = url->port();
    return value ? std::to_string(*value) : std::string {};
}

std::optional<std::string> canonicalize_pathname(std::string_view value)
{
    if (value.empty())
        return std::string {};
    bool const leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    // Not special, as the standard's fresh URL record is: "\" stays a code point of the segment.
    auto url = non_special_dummy_url();
    if (!url || !url->set_pathname(modified))
        return std::nullopt;
    std::string result(url->pathname());
    if (!leading_slash)
        result.erase(0, 2);
    return result;
}

std::optional<std::string> canonicalize_opaque_pathname(std::string_view value)
{
    // The opaque path state: "?" or "#" would start the query or fragment; a space stays a space
    // unless one of them follows it.
    std::string const input = without_tab_or_newline(value);
    std::string result;
    for (std::size_t i = 0; i < input.size();) {
        char const c = input[i];
        if (c == '?' || c == '#')
            break;
        if (c == ' ') {
            bool const before_query_or_fragment = i + 1 < input.size() && (input[i + 1] == '?' || input[i + 1] == '#');
            result += before_query_or_fragment ? "%20" : " ";
            ++i;
            continue;
        }
        std::size_t const length = decode_utf8(input, i).length;
        percent_encode_append(result, std::string_view(input).substr(i, length), EncodeSet::C0Control);
        i += length;
    }
    return result;
}

std::optional<std::string> canonicalize_search(std::string_view value)
{
    return percent_encode(without_tab_or_newline(value), EncodeSet::Query);
}

std::optional<std::string> canonicalize_hash(std::string_view value)
{
    return percent_encode(without_tab_or_newline(value), EncodeSet::Fragment);
}

} // namespace qf::url::pattern
