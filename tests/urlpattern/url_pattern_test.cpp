#include "url/url.h"
#include "url/url_pattern.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using qf::url::compile_capability_pattern;
using qf::url::Url;
using qf::url::UrlPattern;
using qf::url::UrlPatternInit;

struct CapabilityCase {
    std::string_view name;
    std::string_view pattern;
    std::string_view page;
    bool want;
};

constexpr CapabilityCase capability_cases[] = {
    { "origin_root", "https://quillfen.pro", "https://quillfen.pro/", true },
    { "any_path", "https://quillfen.pro", "https://quillfen.pro/app/notes/42", true },
    { "query_and_fragment", "https://quillfen.pro", "https://quillfen.pro/a?x=1&y=2#section", true },
    { "explicit_default_port", "https://quillfen.pro", "https://quillfen.pro:443/a", true },
    { "host_letter_case", "https://quillfen.pro", "https://QuillFen.PRO/a", true },
    { "userinfo_on_the_app_host", "https://quillfen.pro", "https://user:pw@quillfen.pro/", true },
    { "slash_path_completes", "https://quillfen.pro/", "https://quillfen.pro/deep/page", true },
    { "empty_query_completes", "https://quillfen.pro/?", "https://quillfen.pro/x?q=1", true },
    { "empty_fragment_completes", "https://quillfen.pro#", "https://quillfen.pro/x?q#f", true },
    { "other_port", "https://quillfen.pro", "https://quillfen.pro:8443/", false },
    { "subdomain", "https://quillfen.pro", "https://www.quillfen.pro/", false },
    { "other_host", "https://quillfen.pro", "https://example.com/", false },
    { "lookalike_suffix", "https://quillfen.pro", "https://quillfen.pro.evil.example/", false },
    { "lookalike_prefix", "https://quillfen.pro", "https://evilquillfen.pro/", false },
    { "plain_http", "https://quillfen.pro", "http://quillfen.pro/", false },
    { "userinfo_trick", "https://quillfen.pro", "https://quillfen.pro@evil.example/", false },
    { "userinfo_trick_with_port", "https://quillfen.pro", "https://quillfen.pro:443@evil.example/", false },
    { "trailing_dot_host", "https://quillfen.pro", "https://quillfen.pro./", false },
    { "websocket_scheme", "https://quillfen.pro", "wss://quillfen.pro/", false },
    { "local_port_origin", "https://localhost:8443", "https://localhost:8443/index.html?a#b", true },
    { "local_port_other_port", "https://localhost:8443", "https://localhost/", false },
    { "local_port_ip_literal", "https://localhost:8443", "https://127.0.0.1:8443/", false },
    { "fixed_path_stays_fixed", "https://quillfen.pro/app", "https://quillfen.pro/other", false },
};

class CapabilityPattern : public testing::TestWithParam<CapabilityCase> { };

TEST_P(CapabilityPattern, covers_exactly_the_origin)
{
    auto const& c = GetParam();
    auto const pattern = compile_capability_pattern(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    auto const page = Url::parse(c.page);
    ASSERT_TRUE(page.has_value()) << c.page;
    EXPECT_EQ(pattern->test(*page), c.want) << c.page;
    // The string form and the exec form must agree with the Url fast path.
    EXPECT_EQ(pattern->test(c.page), c.want);
    EXPECT_EQ(pattern->exec(*page).has_value(), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, CapabilityPattern, testing::ValuesIn(capability_cases),
    [](testing::TestParamInfo<CapabilityCase> const& param_info) { return std::string(param_info.param.name); });

TEST(CapabilityPattern, needs_a_scheme)
{
    EXPECT_FALSE(compile_capability_pattern("quillfen.pro").has_value());
    EXPECT_FALSE(compile_capability_pattern("/app/*").has_value());
    EXPECT_FALSE(compile_capability_pattern("").has_value());
}

TEST(UrlPattern, exec_reports_named_and_numbered_groups)
{
    auto const pattern = UrlPattern::create("https://:sub.example.com/books/:id(\\d+)/*");
    ASSERT_TRUE(pattern.has_value());
    auto const result = pattern->exec("https://shop.example.com/books/42/ch/3");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->hostname.group("sub"), "shop");
    EXPECT_EQ(result->pathname.group("id"), "42");
    EXPECT_EQ(result->pathname.group("0"), "ch/3");
    EXPECT_TRUE(pattern->has_regexp_groups());
    EXPECT_FALSE(pattern->test("https://shop.example.com/books/forty/x"));
}

TEST(UrlPattern, ignore_case_applies_to_path_query_and_fragment_only)
{
    auto const pattern = UrlPattern::create("https://example.com/Docs?Q#Top", std::nullopt, { .ignore_case = true });
    ASSERT_TRUE(pattern.has_value());
    EXPECT_TRUE(pattern->test("https://example.com/docs?q#top"));
    auto const sensitive = UrlPattern::create("https://example.com/Docs");
    ASSERT_TRUE(sensitive.has_value());
    EXPECT_FALSE(sensitive->test("https://example.com/docs"));
}

TEST(UrlPattern, init_form_takes_missing_components_from_the_base)
{
    UrlPatternInit init;
    init.pathname = "/api/*";
    init.base_url = "https://example.com:8080/ignored?q#h";
    auto const pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "example.com");
    EXPECT_EQ(pattern->port(), "8080");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_TRUE(pattern->test("https://example.com:8080/api/v1?x"));
    EXPECT_FALSE(pattern->test("https://example.com/api/v1"));
}

struct MalformedCase {
    std::string_view name;
    std::string_view pattern;
};

constexpr MalformedCase malformed_cases[] = {
    { "no_scheme_no_base", "/foo" },
    { "duplicate_group_name", "https://a.example/:id/:id" },
    { "unclosed_group", "https://a.example/{foo" },
    { "unbalanced_regexp", "https://a.example/(foo" },
    { "bad_regexp", "https://a.example/([a-)" },
    { "lookbehind_unsupported", "https://a.example/((?<=a)b)" },
    { "bad_hostname", "https://a b.example/" },
    { "port_out_of_range", "https://a.example:70000/" },
    { "trailing_backslash", "https://a.example/\\" },
    { "non_ascii_regexp", "https://a.example/(caf\xC3\xA9)" },
    { "invalid_utf8_scheme", "\xFF\xFE://a.example/" },
};

class MalformedPattern : public testing::TestWithParam<MalformedCase> { };

TEST_P(MalformedPattern, is_refused_without_throwing)
{
    EXPECT_FALSE(UrlPattern::create(GetParam().pattern).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedPattern, testing::ValuesIn(malformed_cases),
    [](testing::TestParamInfo<MalformedCase> const& param_info) { return std::string(param_info.param.name); });

TEST(UrlPattern, huge_inputs_neither_crash_nor_blow_up)
{
    std::string const long_path = "https://example.com/" + std::string(1'000'000, 'a');
    for (std::string_view text : { "https://example.com/*", "https://example.com/:a/:b", "https://example.com/*a*a*a*b",
             "https://example.com/:x+", "https://example.com/(a*)*b", "https://example.com/((?:a|a)*)b" }) {
        auto const pattern = UrlPattern::create(text);
        ASSERT_TRUE(pattern.has_value()) << text;
        bool const want = text == "https://example.com/*" || text == "https://example.com/:x+";
        EXPECT_EQ(pattern->test(long_path), want) << text;
    }
    std::string const long_pattern = "https://example.com/" + std::string(100'000, '(');
    EXPECT_FALSE(UrlPattern::create(long_pattern).has_value());
    std::string nested = "https://example.com/(";
    for (int i = 0; i < 10'000; ++i)
        nested += "(?:";
    nested += "a";
    nested += std::string(10'000, ')');
    nested += ")";
    EXPECT_FALSE(UrlPattern::create(nested).has_value());
}

TEST(UrlPattern, invalid_utf8_input_is_read_as_replacement_characters)
{
    auto const pattern = UrlPattern::create(UrlPatternInit { .pathname = "/:name" });
    ASSERT_TRUE(pattern.has_value());
    auto const result = pattern->exec(UrlPatternInit { .pathname = "/\xFF" });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->pathname.group("name"), "%EF%BF%BD");
}

} // namespace
