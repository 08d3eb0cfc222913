// The regular expression engine behind URL Pattern components, against what JavaScript's
// RegExp(source, "v") (or "vi") gives for the same source and input.

#include "url/url_pattern_regexp.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qf::url::pattern::Regexp;

struct ExecCase {
    std::string_view name;
    std::string_view source;
    std::string_view input;
    bool ignore_case;
    // "null" for no match, otherwise the groups joined by "|", "~" for an undefined group.
    std::string_view want;
};

constexpr ExecCase exec_cases[] = {
    { "lazy_segment_then_greedy_rest", "^([^\\/]+?)(.*)$", "foobarbaz", false, "f|oobarbaz" },
    { "optional_group_left_out", "^(?:\\/([^\\/]+?))?$", "", false, "~" },
    { "empty_iteration_of_optional_is_rejected", "^(a*)?$", "", false, "~" },
    { "captures_reset_per_iteration", "^(?:(a)|b)+$", "ab", false, "~" },
    { "alternation_is_ordered", "^(a|ab)(c|bcd)(d*)$", "abcd", false, "a|bcd|" },
    { "repeated_segments", "^\\/foo\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*)$", "/foo/bar/baz", false, "bar/baz" },
    { "nested_star_matches_all", "^((?:.*)*)$", "a/b", false, "a/b" },
    { "dot_stops_at_newline", "^(.*)$", "a\nb", false, "null" },
    { "class_subtraction", "^([[a-z]--a])$", "a", false, "null" },
    { "class_intersection", "^([\\d&&[0-1]])$", "0", false, "0" },
    { "string_disjunction_single_chars", "^[\\q{a|b}]$", "b", false, "" },
    { "lookahead_keeps_captures", "(?=(a+))a*b\\1", "baaabac", false, "a" },
    { "negative_lookahead", "^(?!a)\\w+$", "abc", false, "null" },
    { "named_group_backreference", "^(?<x>a)\\k<x>$", "aa", false, "a" },
    { "bounded_repeat", "^a{2,3}$", "aaaa", false, "null" },
    { "lazy_bounded_repeat", "^(a{1,3}?)(a*)$", "aaa", false, "a|aa" },
    { "unanchored_search", "b(c)", "abcd", false, "c" },
    { "word_boundary", "^\\bfoo\\b$", "foo", false, "" },
    { "ignore_case_literal", "^FOO$", "foo", true, "" },
    { "ignore_case_class", "^[A-Z]+$", "foo", true, "" },
    { "ignore_case_negated_class", "^[^a]$", "A", true, "null" },
    { "ignore_case_kelvin_sign", "^\\u212A$", "k", true, "" },
    { "ignore_case_backreference", "^(a)\\1$", "aA", true, "a" },
    { "unicode_escape_matches_code_point", "^\\u{1F6B2}.$", "\xF0\x9F\x9A\xB2\xF0\x9F\x9A\xB2", false, "" },
    { "surrogate_pair_escape", "^\\uD83D\\uDEB2$", "\xF0\x9F\x9A\xB2", false, "" },
};

std::string describe(std::optional<std::vector<std::optional<Regexp::Span>>> const& result, std::string_view input)
{
    if (!result)
        return "null";
    std::string out;
    for (std::size_t i = 0; i < result->size(); ++i) {
        if (i > 0)
            out += '|';
        auto const& span = (*result)[i];
        out += span ? std::string(input.substr(span->start, span->end - span->start)) : "~";
    }
    return out;
}

class RegexpExec : public testing::TestWithParam<ExecCase> { };

TEST_P(RegexpExec, agrees_with_javascript)
{
    auto const& c = GetParam();
    auto const regexp = Regexp::compile(c.source, c.ignore_case);
    ASSERT_TRUE(regexp.has_value()) << c.source;
    EXPECT_EQ(describe(regexp->exec(c.input), c.input), c.want) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegexpExec, testing::ValuesIn(exec_cases),
    [](testing::TestParamInfo<ExecCase> const& param_info) { return std::string(param_info.param.name); });

struct RejectCase {
    std::string_view name;
    std::string_view source;
};

constexpr RejectCase reject_cases[] = {
    // Syntax errors under the "v" flag, as in JavaScript.
    { "unknown_identity_escape", "\\m" },
    { "lone_closing_bracket", "a]" },
    { "lone_brace", "a{" },
    { "unterminated_class", "[ab" },
    { "dash_at_class_end", "[a-]" },
    { "reserved_double_punctuator", "[a&&&b]" },
    { "mixed_set_operators", "[a&&b--c]" },
    { "reversed_range", "[z-a]" },
    { "reversed_counts", "a{3,2}" },
    { "quantified_lookahead", "(?=a)*" },
    { "nothing_to_repeat", "*a" },
    { "backreference_to_missing_group", "(a)\\2" },
    { "unknown_group_name", "\\k<nope>" },
    { "duplicate_group_name", "(?<a>x)(?<a>y)" },
    { "octal_escape", "\\01" },
    { "unbalanced_parenthesis", "(a" },
    // Valid JavaScript this engine does not implement.
    { "lookbehind", "(?<=a)b" },
    { "property_escape", "\\p{L}" },
    { "inline_modifier", "(?i:a)" },
    { "multi_character_string", "[\\q{ab}]" },
    { "oversized_repetition", "(?:abc){50000}" },
};

class RegexpReject : public testing::TestWithParam<RejectCase> { };

TEST_P(RegexpReject, fails_to_compile)
{
    EXPECT_FALSE(Regexp::compile(GetParam().source, false).has_value()) << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegexpReject, testing::ValuesIn(reject_cases),
    [](testing::TestParamInfo<RejectCase> const& param_info) { return std::string(param_info.param.name); });

TEST(Regexp, catastrophic_backtracking_is_cut_off_as_no_match)
{
    auto const regexp = Regexp::compile("^(a|a)*b$", false);
    ASSERT_TRUE(regexp.has_value());
    EXPECT_FALSE(regexp->test(std::string(60, 'a')));
}

} // namespace
