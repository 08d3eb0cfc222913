#include "url/glob.h"

#include <gtest/gtest.h>
#include <string_view>

namespace {

using qf::url::glob_match;
using qf::url::GlobSlash;

struct GlobCase {
    std::string_view name;
    std::string_view pattern;
    std::string_view text;
    GlobSlash slash;
    bool want;
};

constexpr GlobCase glob_cases[] = {
    // Window labels.
    { "plain_label_matches_itself", "main", "main", GlobSlash::Crosses, true },
    { "plain_label_is_not_a_prefix", "main", "main2", GlobSlash::Crosses, false },
    { "plain_label_is_case_sensitive", "main", "Main", GlobSlash::Crosses, false },
    { "empty_pattern_matches_only_empty", "", "", GlobSlash::Crosses, true },
    { "empty_pattern_rejects_text", "", "main", GlobSlash::Crosses, false },
    { "star_matches_empty_run", "main*", "main", GlobSlash::Crosses, true },
    { "star_matches_any_run", "win-*-x", "win-a-b-x", GlobSlash::Crosses, true },
    { "question_is_exactly_one", "ma?n", "main", GlobSlash::Crosses, true },
    { "question_needs_a_character", "main?", "main", GlobSlash::Crosses, false },
    { "question_is_one_code_point", "caf?", "caf\xC3\xA9", GlobSlash::Crosses, true },
    { "class_range", "tab[0-9]", "tab7", GlobSlash::Crosses, true },
    { "class_range_rejects_outside", "tab[0-9]", "tabx", GlobSlash::Crosses, false },
    { "class_negated_with_bang", "tab[!0-9]", "tabx", GlobSlash::Crosses, true },
    { "class_negated_with_caret", "tab[^0-9]", "tab1", GlobSlash::Crosses, false },
    { "class_closing_bracket_first_is_member", "[]a]", "]", GlobSlash::Crosses, true },
    { "class_holds_literal_star", "a[*]", "a*", GlobSlash::Crosses, true },
    { "unclosed_bracket_is_literal", "a[b", "a[b", GlobSlash::Crosses, true },
    { "backtracking_star", "*ab*ab", "xabyabzab", GlobSlash::Crosses, true },
    { "many_stars_without_match", "*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", GlobSlash::Crosses,
        false },
    // Opener URL entries: "*" crosses "/", nothing about a leading dot.
    { "url_star_crosses_slash", "https://*", "https://example.com/a/b?c#d", GlobSlash::Crosses, true },
    { "url_scheme_must_match", "https://*", "http://example.com/", GlobSlash::Crosses, false },
    { "url_mailto", "mailto:*", "mailto:someone@example.com", GlobSlash::Crosses, true },
    { "url_case_sensitive", "https://*", "HTTPS://example.com/", GlobSlash::Crosses, false },
    { "leading_dot_not_special", "*", ".hidden", GlobSlash::Crosses, true },
    // Path entries that keep "/" literal.
    { "literal_star_stops_at_slash", "/home/*", "/home/a/b", GlobSlash::Literal, false },
    { "literal_star_within_segment", "/home/*", "/home/a", GlobSlash::Literal, true },
    { "literal_question_skips_no_slash", "/a?b", "/a/b", GlobSlash::Literal, false },
    { "literal_segments_must_align", "/*/*", "/a/b", GlobSlash::Literal, true },
};

class GlobMatch : public testing::TestWithParam<GlobCase> { };

TEST_P(GlobMatch, follows_shell_wildcard_rules)
{
    auto const& c = GetParam();
    EXPECT_EQ(glob_match(c.pattern, c.text, c.slash), c.want) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobMatch, testing::ValuesIn(glob_cases),
    [](testing::TestParamInfo<GlobCase> const& param_info) { return std::string(param_info.param.name); });

TEST(GlobMatch, huge_inputs_finish_without_blowup)
{
    std::string const text(200'000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(glob_match("*a*a*a", text));
}

} // namespace
