#pragma once

// Parsing a URL Pattern string into a part list, and turning a part list back into a pattern
// string or into the regular expression that matches a component.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::url::pattern {

enum class PartType : std::uint8_t { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier : std::uint8_t { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type { PartType::FixedText };
    std::string value; // fixed text, or the regexp of a Regexp part
    PartModifier modifier { PartModifier::None };
    std::string name;
    std::string prefix;
    std::string suffix;
};

using PartList = std::vector<Part>;

// The options struct of the standard. The code points are ASCII or absent ('\0').
struct Options {
    char delimiter_code_point { '\0' };
    char prefix_code_point { '\0' };
    bool ignore_case { false };
};

inline constexpr Options default_options {};
inline constexpr Options hostname_options { '.', '\0', false };
inline constexpr Options pathname_options { '/', '/', false };

// An encoding callback: canonicalizes one piece of fixed text, or fails.
using EncodingCallback = std::function<std::optional<std::string>(std::string_view)>;

[[nodiscard]] std::optional<PartList> parse_pattern_string(
    std::string_view input, Options const&, EncodingCallback const&);

struct RegularExpressionAndNameList {
    std::string regular_expression;
    std::vector<std::string> name_list;
};

[[nodiscard]] RegularExpressionAndNameList generate_regular_expression_and_name_list(PartList const&, Options const&);
[[nodiscard]] std::string generate_pattern_string(PartList const&, Options const&);
[[nodiscard]] std::string generate_segment_wildcard_regexp(Options const&);

[[nodiscard]] std::string escape_regexp_string(std::string_view);
[[nodiscard]] std::string escape_pattern_string(std::string_view);

} // namespace qf::url::pattern
