#pragma once

// One compiled component of a URL pattern (protocol, hostname, pathname, ...): its pattern
// string, its regular expression and the names of its groups.

#include "url/url_pattern_parser.h"
#include "url/url_pattern_regexp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf::url::pattern {

using GroupList = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Component {
public:
    // "Compile a component": nothing when the pattern string does not parse, a piece of it fails
    // to canonicalize, or a regexp group is not a valid regular expression.
    [[nodiscard]] static std::optional<Component> compile(
        std::string_view input, EncodingCallback const&, Options const&);

    // Whether `input` matches; never allocates for a fixed or "*" component.
    [[nodiscard]] bool test(std::string_view input) const;
    // The groups of a match, in group order, or nothing when `input` does not match.
    [[nodiscard]] std::optional<GroupList> exec(std::string_view input) const;

    // "Protocol component matches a special scheme": some special scheme matches this component.
    [[nodiscard]] bool matches_special_scheme() const;

    [[nodiscard]] std::string const& pattern_string() const { return m_pattern_string; }
    [[nodiscard]] bool has_regexp_groups() const { return m_has_regexp_groups; }

private:
    // Components that need no regular expression at run time.
    enum class Shape : std::uint8_t {
        Fixed, // only text: equal strings (case-folded with ignoreCase)
        Anything, // one "*" group: any string without a line terminator
        General,
    };

    Component() = default;
    [[nodiscard]] bool fixed_matches(std::string_view input) const;

    std::string m_pattern_string;
    std::optional<Regexp> m_regexp;
    std::vector<std::string> m_group_names;
    std::string m_fixed_text;
    Shape m_shape { Shape::General };
    bool m_ignore_case { false };
    bool m_has_regexp_groups { false };
};

} // namespace qf::url::pattern
