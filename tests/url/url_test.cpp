// What the web-platform-tests data does not cover: hostile input, the accessors and setters the
// shell relies on, and form-urlencoded round trips.

#include "system_idna.h"
#include "url/form_urlencoded.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using qf::url::Url;
using namespace std::string_view_literals;

struct OriginCase {
    std::string_view name;
    std::string_view input;
    std::optional<std::string_view> origin; // nothing: the input must fail to parse
};

// The origin is what the shell's allow-or-refuse decisions compare, so look-alikes must not reach
// the app's origin and spellings of the app's address must.
constexpr OriginCase origin_cases[] = {
    { "plain", "https://quillfen.pro/c/123?x=1", "https://quillfen.pro" },
    { "default_port_dropped", "https://quillfen.pro:443/", "https://quillfen.pro" },
    { "other_port_kept", "https://quillfen.pro:8443/", "https://quillfen.pro:8443" },
    { "upper_case_host", "HTTPS://QUILLFEN.PRO/", "https://quillfen.pro" },
    { "percent_encoded_dot", "https://quillfen%2Epro/", "https://quillfen.pro" },
    { "fullwidth_dot", "https://quillfen\xEF\xBC\x8Epro/", "https://quillfen.pro" },
    { "trailing_dot_is_another_host", "https://quillfen.pro./", "https://quillfen.pro." },
    { "lookalike_suffix", "https://quillfen.pro.evil.example/", "https://quillfen.pro.evil.example" },
    { "userinfo_is_not_the_host", "https://quillfen.pro@evil.example/", "https://evil.example" },
    { "backslash_ends_the_host", "https://evil.example\\@quillfen.pro/", "https://evil.example" },
    { "tab_inside_host_removed", "https://quill\tfen.pro/", "https://quillfen.pro" },
    { "encoded_slash_stays_in_userinfo", "https://evil.example%2F@quillfen.pro/", "https://quillfen.pro" },
    { "encoded_slash_in_host_fails", "https://quillfen.pro%2F.evil.example/", std::nullopt },
    { "ipv4_numeric_forms", "http://0x7f.1/", "http://127.0.0.1" },
    { "ipv6_compressed", "http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]" },
    { "deep_link_is_opaque", "quillfen://auth?token=abc", "null" },
    { "file_is_opaque", "file:///C:/x", "null" },
    { "blob_takes_inner_origin", "blob:https://quillfen.pro/550e8400", "https://quillfen.pro" },
    { "blob_of_data_is_opaque", "blob:data:text/plain,x", "null" },
};

void PrintTo(OriginCase const& c, std::ostream* os)
{
    *os << c.name;
}

class OriginTest : public testing::TestWithParam<OriginCase> { };

TEST_P(OriginTest, origin_matches_browsers)
{
    auto const& c = GetParam();
    auto const url = Url::parse(c.input);
    if (url.has_value() != c.origin.has_value() && qf::testing::needs_missing_idna(c.input))
        GTEST_SKIP() << qf::testing::no_system_idna;
    ASSERT_EQ(url.has_value(), c.origin.has_value()) << c.input;
    if (url) {
        EXPECT_EQ(url->origin(), *c.origin);
    }
}

INSTANTIATE_TEST_SUITE_P(Url, OriginTest, testing::ValuesIn(origin_cases),
    [](testing::TestParamInfo<OriginCase> const& param) { return std::string(param.param.name); });

// prefix + piece * times + suffix, built only when its test runs.
struct Repeated {
    std::string_view prefix;
    std::string_view piece {};
    std::size_t times { 0 };
    std::string_view suffix {};

    [[nodiscard]] std::string build() const
    {
        std::string out;
        out.reserve(prefix.size() + piece.size() * times + suffix.size());
        out.append(prefix);
        for (std::size_t i = 0; i < times; ++i)
            out.append(piece);
        out.append(suffix);
        return out;
    }
};

struct HostileCase {
    std::string_view name;
    Repeated input;
    std::optional<Repeated> href; // nothing: the input must fail to parse
};

constexpr std::size_t mb = 1024 * 1024;

// Every input gives a value or a failure. The large inputs are shaped to hit each state that loops:
// a quadratic step in any of them would turn this test into a timeout.
constexpr HostileCase hostile_cases[] = {
    { "nul_in_path_is_encoded", { "https://a.example/x\0y"sv }, Repeated { "https://a.example/x%00y" } },
    { "nul_in_host_fails", { "https://a\0b.example/"sv }, std::nullopt },
    { "leading_nul_is_trimmed", { "\0https://a.example/"sv }, Repeated { "https://a.example/" } },
    { "invalid_utf8_in_path_is_replacement", { "https://a.example/\xFF\xC3" },
        Repeated { "https://a.example/%EF%BF%BD%EF%BF%BD" } },
    { "invalid_utf8_in_query", { "https://a.example/?\xED\xA0\x80" },
        Repeated { "https://a.example/?%EF%BF%BD%EF%BF%BD%EF%BF%BD" } },
    { "invalid_utf8_in_host_fails", { "https://a\xFF.example/" }, std::nullopt },
    { "percent_encoded_invalid_utf8_host_fails", { "https://a%FF.example/" }, std::nullopt },
    { "overlong_encoding_is_not_a_slash", { "https://a.example/\xC0\xAF" },
        Repeated { "https://a.example/%EF%BF%BD%EF%BF%BD" } },
    { "huge_path", { "https://a.example/", "a", mb }, Repeated { "https://a.example/", "a", mb } },
    { "huge_dot_dot_path", { "https://a.example/", "../", mb / 3 }, Repeated { "https://a.example/" } },
    { "huge_segment_count", { "https://a.example", "/a", mb / 2 }, Repeated { "https://a.example", "/a", mb / 2 } },
    { "huge_userinfo_with_at_signs", { "https://", "@", mb, "a.example/" },
        Repeated { "https://", "%40", mb - 1, "@a.example/" } },
    { "huge_host_of_labels", { "https://", "a.", mb / 2, "b/" }, Repeated { "https://", "a.", mb / 2, "b/" } },
    { "huge_idn_host_of_labels", { "https://", "\xC3\xA9.", mb / 3, "b/" },
        Repeated { "https://", "xn--9ca.", mb / 3, "b/" } },
    { "huge_idn_label_fails", { "https://", "\xC3\xA9", mb / 2, "/" }, std::nullopt },
    { "huge_numeric_host_fails", { "https://", "9", mb, "/" }, std::nullopt },
    { "huge_port_of_zeros", { "https://a.example:", "0", mb, "1/" }, Repeated { "https://a.example:1/" } },
    { "huge_ipv6_fails", { "https://[", "1:", mb / 2, "]/" }, std::nullopt },
    { "huge_query_of_invalid_utf8", { "https://a.example/?", "\xFF", mb },
        Repeated { "https://a.example/?", "%EF%BF%BD", mb } },
    { "huge_opaque_path_of_spaces", { "sc:", " ", mb, "x" }, Repeated { "sc:", " ", mb, "x" } },
    { "huge_tab_run", { "https://a.example/", "\t", mb, "x" }, Repeated { "https://a.example/x" } },
};

void PrintTo(HostileCase const& c, std::ostream* os)
{
    *os << c.name;
}

class HostileInputTest : public testing::TestWithParam<HostileCase> { };

TEST_P(HostileInputTest, gives_a_value_or_a_failure)
{
    auto const& c = GetParam();
    auto const url = Url::parse(c.input.build());
    if (url.has_value() != c.href.has_value() && qf::testing::needs_missing_idna(c.input.piece))
        GTEST_SKIP() << qf::testing::no_system_idna;
    ASSERT_EQ(url.has_value(), c.href.has_value());
    if (url) {
        EXPECT_TRUE(url->href() == c.href->build()) << "href of " << url->href().size() << " bytes differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Url, HostileInputTest, testing::ValuesIn(hostile_cases),
    [](testing::TestParamInfo<HostileCase> const& param) { return std::string(param.param.name); });

// Domain to ASCII choices the conformance data leaves open, kept close to what ICU itself decides.
TEST(HostParser, idna_options_of_the_url_standard)
{
    if (!qf::url::idna::available())
        GTEST_SKIP() << qf::testing::no_system_idna;
    auto host_of = [](std::string_view input) -> std::optional<std::string> {
        auto const url = Url::parse(input);
        if (!url)
            return std::nullopt;
        return std::string(url->host());
    };
    EXPECT_EQ(host_of("https://fa\xC3\x9F.example/"), "xn--fa-hia.example"); // nontransitional
    EXPECT_EQ(host_of("https://a\xE2\x80\x8D"
                      "b.example/"),
        std::nullopt); // CheckJoiners
    EXPECT_EQ(host_of("https://xn--xn--a--gua.pt/"), std::nullopt); // decodes to a label starting "xn--"
    EXPECT_EQ(host_of("https://1a.\xD9\x8A/"), "1a.xn--mhb"); // digit label before right-to-left
    EXPECT_EQ(host_of("https://\xD9\x8A.1a/"), std::nullopt); // digit label after right-to-left
    EXPECT_EQ(host_of("https://\xD9\x8A.a-/"), std::nullopt); // other labels keep the Bidi Rule
    EXPECT_EQ(host_of("https://-a--.example/"), "-a--.example"); // CheckHyphens is off
}

TEST(UrlAccessors, query_and_fragment_distinguish_empty_from_absent)
{
    auto const none = Url::parse("https://a.example/p");
    auto const empty = Url::parse("https://a.example/p?#");
    ASSERT_TRUE(none && empty);
    EXPECT_EQ(none->query(), std::nullopt);
    EXPECT_EQ(empty->query(), std::optional(""sv));
    EXPECT_EQ(empty->fragment(), std::optional(""sv));
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->serialize_excluding_fragment(), "https://a.example/p?");
}

TEST(UrlAccessors, components_of_a_full_url)
{
    auto const url = Url::parse("https://us%20er:pa@ss@Quillfen.PRO:8443/c/../d/./e?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://us%20er:pa%40ss@quillfen.pro:8443/d/e?x=1#top");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "pa%40ss");
    EXPECT_EQ(url->host_type(), qf::url::HostType::Domain);
    EXPECT_EQ(url->host_and_port(), "quillfen.pro:8443");
    EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->port_string(), "8443");
    EXPECT_EQ(url->pathname(), "/d/e");
    EXPECT_EQ(url->search(), "?x=1");
    EXPECT_EQ(url->hash(), "#top");
}

TEST(UrlAccessors, path_that_starts_empty_keeps_its_dot_out_of_pathname)
{
    auto const url = Url::parse("web+demo:/.//not-a-host/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(url->pathname(), "//not-a-host/");
    EXPECT_FALSE(url->has_host());
}

TEST(UrlSetters, set_query_raw_replaces_or_removes_the_query)
{
    auto url = Url::parse("https://quillfen.pro/c/123?x=1#f");
    ASSERT_TRUE(url);
    url->set_query_raw("a=b+c&d=%2B");
    EXPECT_EQ(url->href(), "https://quillfen.pro/c/123?a=b+c&d=%2B#f");
    url->set_query_raw(""sv);
    EXPECT_EQ(url->href(), "https://quillfen.pro/c/123?#f");
    url->set_query_raw(std::nullopt);
    EXPECT_EQ(url->href(), "https://quillfen.pro/c/123#f");
    // Bytes that would end the query or break the URL are still encoded.
    url->set_query_raw("a#b c");
    EXPECT_EQ(url->href(), "https://quillfen.pro/c/123?a%23b%20c#f");
}

TEST(UrlSetters, return_false_on_failure_and_keep_what_browsers_keep)
{
    auto url = Url::parse("https://quillfen.pro:8443/c");
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->set_protocol("quillfen")); // special to non-special is refused
    EXPECT_TRUE(url->set_protocol("wss"));
    EXPECT_EQ(url->href(), "wss://quillfen.pro:8443/c");
    // The host is stored before the port fails, as browsers do.
    EXPECT_FALSE(url->set_host("evil.example:x"));
    EXPECT_EQ(url->host_and_port(), "evil.example:8443");
    EXPECT_FALSE(url->set_hostname("a.example:1"));
    EXPECT_FALSE(url->set_port("99999"));
    EXPECT_TRUE(url->set_port(""));
    EXPECT_EQ(url->port(), std::nullopt);
    EXPECT_FALSE(url->set_href("not a url"));
    EXPECT_EQ(url->href(), "wss://evil.example/c");

    auto file = Url::parse("file:///etc/hosts");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->set_username("root"));
    EXPECT_FALSE(file->set_port("1"));
    auto opaque = Url::parse("mailto:a@example.com");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->set_host("example.com"));
    EXPECT_FALSE(opaque->set_pathname("/x"));
}

TEST(UrlParse, relative_to_a_base_and_base_failure)
{
    auto const base = Url::parse("https://quillfen.pro/c/123?x=1");
    ASSERT_TRUE(base);
    EXPECT_EQ(Url::parse("../settings", &*base)->href(), "https://quillfen.pro/settings");
    EXPECT_EQ(Url::parse("//evil.example/", &*base)->href(), "https://evil.example/");
    EXPECT_FALSE(Url::parse("x", "not a base"));
    EXPECT_FALSE(Url::can_parse("/relative"));
    EXPECT_TRUE(Url::can_parse("/relative", &*base));
}

TEST(HostParser, parse_host_alone)
{
    EXPECT_EQ(qf::url::parse_host("EXAMPLE.com", false), "example.com");
    EXPECT_EQ(qf::url::parse_host("EXAMPLE.com", true), "EXAMPLE.com");
    EXPECT_EQ(qf::url::parse_host("0x7f.1", false), "127.0.0.1");
    EXPECT_EQ(qf::url::parse_host("[0::1]", true), "[::1]");
    EXPECT_EQ(qf::url::parse_host("ex ample", false), std::nullopt);
    EXPECT_EQ(qf::url::parse_host("", false), std::nullopt);
}

struct FormCase {
    std::string_view name;
    std::string_view encoded;
    qf::url::NameValueList pairs;
    std::string_view reencoded; // serialization of `pairs`
};

FormCase const form_cases[] = {
    { "plus_is_space", "a+b=c+d", { { "a b", "c d" } }, "a+b=c+d" },
    { "encoded_plus_stays_plus", "a=%2B", { { "a", "+" } }, "a=%2B" },
    { "non_ascii_upper_case_hex", "%c3%a9=%E2%82%AC", { { "\xC3\xA9", "\xE2\x82\xAC" } }, "%C3%A9=%E2%82%AC" },
    { "invalid_utf8_is_replacement", "%FF=%C3", { { "\xEF\xBF\xBD", "\xEF\xBF\xBD" } }, "%EF%BF%BD=%EF%BF%BD" },
    { "unreserved_kept_others_encoded", "*-._=!~'()", { { "*-._", "!~'()" } }, "*-._=%21%7E%27%28%29" },
    { "lone_percent_kept", "%=%2", { { "%", "%2" } }, "%25=%252" },
    { "empty_pieces_skipped", "&&a&=&", { { "a", "" }, { "", "" } }, "a=&=" },
    { "newlines_not_normalized", "a=%0D%0A", { { "a", "\r\n" } }, "a=%0D%0A" },
};

void PrintTo(FormCase const& c, std::ostream* os)
{
    *os << c.name;
}

class FormUrlencodedTest : public testing::TestWithParam<FormCase> { };

TEST_P(FormUrlencodedTest, parse_then_serialize)
{
    auto const& c = GetParam();
    EXPECT_EQ(qf::url::form_urlencoded_parse(c.encoded), c.pairs);
    EXPECT_EQ(qf::url::form_urlencoded_serialize(c.pairs), c.reencoded);
    EXPECT_EQ(qf::url::form_urlencoded_parse(c.reencoded), c.pairs);
}

INSTANTIATE_TEST_SUITE_P(FormUrlencoded, FormUrlencodedTest, testing::ValuesIn(form_cases),
    [](testing::TestParamInfo<FormCase> const& param) { return std::string(param.param.name); });

TEST(FormUrlencoded, serialize_component_encodes_space_as_plus)
{
    EXPECT_EQ(qf::url::form_urlencoded_serialize_component("a b+c&d=e/\xC3\xA9"), "a+b%2Bc%26d%3De%2F%C3%A9");
}

TEST(PercentEncoding, sets_differ_where_the_standard_says)
{
    using qf::url::EncodeSet;
    using qf::url::percent_encode;
    EXPECT_EQ(percent_encode("'`#?{} ", EncodeSet::Query), "'`%23?{}%20");
    EXPECT_EQ(percent_encode("'`#?{} ", EncodeSet::SpecialQuery), "%27`%23?{}%20");
    EXPECT_EQ(percent_encode("'`#?{} ", EncodeSet::Fragment), "'%60#?{}%20");
    EXPECT_EQ(percent_encode("'`#?{}^ ", EncodeSet::Path), "'%60%23%3F%7B%7D%5E%20");
    EXPECT_EQ(percent_encode(":@/|$&+,", EncodeSet::Userinfo), "%3A%40%2F%7C$&+,");
    EXPECT_EQ(percent_encode(":@/|$&+,", EncodeSet::Component), "%3A%40%2F%7C%24%26%2B%2C");
    EXPECT_EQ(qf::url::percent_decode("%41%zz%4"), "A%zz%4");
}

// The one UTF-8 decoder: the bounds of the second byte (overlongs, surrogates, beyond U+10FFFF)
// and how many bytes an error covers, which decides how many U+FFFD a caller writes.
struct CodePointCase {
    std::string_view name;
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
};

class Utf8CodePointTest : public testing::TestWithParam<CodePointCase> { };

TEST_P(Utf8CodePointTest, decodes_the_first_code_point)
{
    auto const& c = GetParam();
    auto const decoded = qf::url::decode_utf8_code_point(c.bytes, 0);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.valid, c.valid);
}

constexpr char32_t fffd = qf::url::replacement_character;

constexpr CodePointCase code_point_cases[] = {
    { "ascii", "a\x80", U'a', 1, true },
    { "two_bytes", "\xC3\xA9", 0xE9, 2, true },
    { "three_bytes", "\xE2\x82\xAC", 0x20AC, 3, true },
    { "four_bytes_highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true },
    { "lone_continuation", "\x80", fffd, 1, false },
    { "overlong_two_byte_lead", "\xC1\xBF", fffd, 1, false },
    { "overlong_three_bytes", "\xE0\x9F\xBF", fffd, 1, false },
    { "surrogate", "\xED\xA0\x80", fffd, 1, false },
    { "overlong_four_bytes", "\xF0\x8F\xBF\xBF", fffd, 1, false },
    { "beyond_10ffff", "\xF4\x90\x80\x80", fffd, 1, false },
    { "lead_above_f4", "\xF5\x80\x80\x80", fffd, 1, false },
    { "cut_short", "\xE2\x82", fffd, 2, false },
    { "broken_by_ascii",
        "\xF0\x9F\x98"
        "a",
        fffd, 3, false },
};

INSTANTIATE_TEST_SUITE_P(Utf8, Utf8CodePointTest, testing::ValuesIn(code_point_cases),
    [](auto const& test_case) { return std::string(test_case.param.name); });

} // namespace
