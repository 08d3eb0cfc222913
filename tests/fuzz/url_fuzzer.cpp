// libFuzzer target for the URL parser. Properties checked for every input:
// - parsing never crashes, throws or hangs (sanitizers and libFuzzer's timeout watch that);
// - a parsed URL serializes to ASCII, and parsing that serialization gives the same serialization,
//   also for URLs resolved against a base and after a setter ran;
// - form-urlencoded parse and serialize reach a fixed point after one round.

#include "url/form_urlencoded.h"
#include "url/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using qf::url::Url;

[[noreturn]] void fail(char const* what, std::string_view a, std::string_view b = {})
{
    std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()), a.data(),
        static_cast<int>(b.size()), b.data());
    std::abort();
}

void check_round_trip(Url const& url)
{
    std::string const& href = url.href();
    for (char c : href) {
        if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) {
            fail("serialization is not printable ASCII", href);
        }
    }
    auto const again = Url::parse(href);
    if (!again)
        fail("serialization does not parse", href);
    if (again->href() != href)
        fail("re-parse changes the serialization", href, again->href());
    // The accessors must agree with the serialization they are views into.
    std::string rebuilt = std::string(url.protocol());
    if (url.has_host()) {
        rebuilt += "//";
        if (!url.username().empty() || !url.password().empty()) {
            rebuilt += url.username();
            if (!url.password().empty())
                rebuilt += ":" + std::string(url.password());
            rebuilt += "@";
        }
        rebuilt += url.host_and_port();
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += url.path();
    if (url.query())
        rebuilt += "?" + std::string(*url.query());
    if (url.fragment())
        rebuilt += "#" + std::string(*url.fragment());
    if (rebuilt != href)
        fail("components do not add up to the serialization", href, rebuilt);
    static_cast<void>(url.origin());
}

constexpr std::string_view bases[] = {
    "https://quillfen.pro/c/123?x=1#f",
    "file:///C:/dir/file.txt",
    "file://server/share/x",
    "sc://user:pw@host:8/a/b?q",
    "sc:opaque?q#f",
    "sc:/a/b",
};

void apply_setter(Url& url, unsigned which, std::string_view value)
{
    switch (which % 10) {
    case 0:
        url.set_protocol(value);
        break;
    case 1:
        url.set_username(value);
        break;
    case 2:
        url.set_password(value);
        break;
    case 3:
        url.set_host(value);
        break;
    case 4:
        url.set_hostname(value);
        break;
    case 5:
        url.set_port(value);
        break;
    case 6:
        url.set_pathname(value);
        break;
    case 7:
        url.set_search(value);
        break;
    case 8:
        url.set_hash(value);
        break;
    default:
        url.set_query_raw(value);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);

    if (auto const url = Url::parse(input))
        check_round_trip(*url);

    for (std::string_view base_text : bases) {
        auto const base = Url::parse(base_text);
        if (auto const url = Url::parse(input, &*base))
            check_round_trip(*url);
        // The input as a setter value, the setter chosen by the first byte.
        if (!input.empty()) {
            Url modified = *base;
            apply_setter(modified, static_cast<unsigned char>(input[0]), input.substr(1));
            check_round_trip(modified);
        }
    }

    auto const pairs = qf::url::form_urlencoded_parse(input);
    std::string const once = qf::url::form_urlencoded_serialize(pairs);
    std::string const twice = qf::url::form_urlencoded_serialize(qf::url::form_urlencoded_parse(once));
    if (once != twice)
        fail("form-urlencoded round trip is not stable", once, twice);
    return 0;
}
