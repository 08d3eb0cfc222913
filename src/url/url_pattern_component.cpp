/*
 * Turns one component's pattern string into a matcher and runs it. Compiling parses the string
 * into parts, derives a regular expression, group names and a normalized string from them, and
 * then sorts the component into a shape. Testing and executing branch on that shape, so fixed text
 * and a lone wildcard are answered by plain string scans and the rest goes to the regular
 * expression. Both paths must give the same answer for the same input.
 */
#include "url/url_pattern_component.h"

#include "url/url_pattern_regexp_program.h"
#include "url/url_pattern_unicode.h"

#include <algorithm>
#include <iterator>

namespace qf::url::pattern {

namespace {

// Mirrors "." in an ECMAScript regular expression, which matches no line terminator. The bounds
// test keeps a truncated E2 sequence at the end from being read past.
bool has_line_terminator(std::string_view input)
{
    for (std::size_t i = 0; i < input.size(); ++i) {
        char const c = input[i];
        if (c == '\n' || c == '\r')
            return true;
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (c == '\xE2' && i + 2 < input.size() && input[i + 1] == '\x80'
            && (input[i + 2] == '\xA8' || input[i + 2] == '\xA9'))
            return true;
    }
    return false;
}

} // namespace

std::optional<Component> Component::compile(
    std::string_view input, EncodingCallback const& encoding_callback, Options const& options)
{
    auto parts = parse_pattern_string(input, options, encoding_callback);
    if (!parts)
        return std::nullopt;
    auto generated = generate_regular_expression_and_name_list(*parts, options);
    auto regexp = Regexp::compile(generated.regular_expression, options.ignore_case);
    if (!regexp)
        return std::nullopt;
    Component component;
    component.m_pattern_string = generate_pattern_string(*parts, options);
    component.m_regexp = std::move(regexp);
    component.m_group_names = std::move(generated.name_list);
    component.m_ignore_case = options.ignore_case;
    component.m_has_regexp_groups
        = std::any_of(parts->begin(), parts->end(), [](Part const& part) { return part.type == PartType::Regexp; });
    // An empty pattern leaves m_fixed_text empty, so it matches the empty input and nothing else.
    if (parts->empty()) {
        component.m_shape = Shape::Fixed;
    } else if (parts->size() == 1) {
        // Text with a modifier can match zero or several times, and a wildcard with a prefix or
        // suffix must check that text too, so both stay General.
        Part const& part = parts->front();
        if (part.type == PartType::FixedText && part.modifier == PartModifier::None) {
            component.m_shape = Shape::Fixed;
            component.m_fixed_text = part.value;
        } else if (part.type == PartType::FullWildcard && part.modifier == PartModifier::None && part.prefix.empty()
            && part.suffix.empty()) {
            component.m_shape = Shape::Anything;
        }
    }
    return component;
}

bool Component::matches_special_scheme() const
{
    // One match is enough: "http{s}?" qualifies through "http", and "*" through any of them.
    constexpr std::string_view special_schemes[] = { "ftp", "file", "http", "https", "ws", "wss" };
    return std::any_of(
        std::begin(special_schemes), std::end(special_schemes), [&](std::string_view scheme) { return test(scheme); });
}

bool Component::fixed_matches(std::string_view input) const
{
    if (!m_ignore_case)
        return input == m_fixed_text;
    // Each string has its own index because case variants can differ in UTF-8 length: U+023A takes
    // two bytes, its lower case U+2C65 three.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < input.size() && j < m_fixed_text.size()) {
        auto const a = decode_utf8(input, i);
        auto const b = decode_utf8(m_fixed_text, j);
        if (fold_case(a.code_point) != fold_case(b.code_point))
            return false;
        i += a.length;
        j += b.length;
    }
    // Both strings must be used up; otherwise "ab" would match "abc".
    return i == input.size() && j == m_fixed_text.size();
}

bool Component::test(std::string_view input) const
{
    switch (m_shape) {
    case Shape::Fixed:
        return fixed_matches(input);
    case Shape::Anything:
        return !has_line_terminator(input);
    case Shape::General:
        break;
    }
    return m_regexp->test(input);
}

std::optional<GroupList> Component::exec(std::string_view input) const
{
    GroupList groups;
    switch (m_shape) {
    case Shape::Fixed:
        if (!fixed_matches(input))
            return std::nullopt;
        return groups;
    case Shape::Anything:
        if (has_line_terminator(input))
            return std::nullopt;
        groups.emplace_back(m_group_names.front(), std::string(input));
        return groups;
    case Shape::General:
        break;
    }
    auto const spans = m_regexp->exec(input);
    if (!spans)
        return std::nullopt;
    // Groups a regexp group adds itself ("(?<n>...)") have no name in the list and are left out.
    std::size_t const count = std::min(spans->size(), m_group_names.size());
    // Spans and names pair up by position, starting with the first group. An unmatched group keeps
    // its entry, without a value, so later groups do not shift.
    for (std::size_t i = 0; i < count; ++i) {
        auto const& span = (*spans)[i];
        if (span)
            groups.emplace_back(m_group_names[i], std::string(input.substr(span->start, span->end - span->start)));
        else
            groups.emplace_back(m_group_names[i], std::nullopt);
    }
    return groups;
}

} // namespace qf::url::pattern
