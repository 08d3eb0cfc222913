#pragma once

// The compiled form of a Regexp, shared by its compiler and its matcher. Internal.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qf::url::pattern {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// A set of code points as sorted, disjoint, non-adjacent ranges.
using CodePointSet = std::vector<CodePointRange>;

[[nodiscard]] bool set_contains(CodePointSet const&, char32_t);

enum class RegexpOp : std::uint8_t {
    Char, // x: code point (folded when the program ignores case)
    Any, // any code point but a line terminator
    Class, // x: index into classes
    Split, // try x first, then y
    Jump, // x
    Save, // x: capture slot (2 * group + 0 start, + 1 end)
    ClearCaptures, // groups x .. y - 1 become undefined
    SetMark, // register x = position
    CheckProgress, // fail when position == register x
    AssertStart,
    AssertEnd,
    WordBoundary,
    NotWordBoundary,
    GreedyStar, // the one-character instruction at pc + 1, as often as it matches, then pc + 2
    Lookahead, // body at pc + 1 ends in SubMatch; continue at x; y: 1 when negative
    Backreference, // x: group
    SubMatch,
    Match,
};

struct RegexpInstruction {
    RegexpOp op;
    std::uint32_t x { 0 };
    std::uint32_t y { 0 };
};

struct RegexpProgram {
    std::vector<RegexpInstruction> instructions;
    std::vector<CodePointSet> classes;
    std::uint32_t group_count { 0 }; // capture groups, not counting group 0
    std::uint32_t register_count { 0 };
    bool ignore_case { false };
    bool anchored { false }; // starts with "^": only position 0 can match
    bool can_memoize { false }; // no back-references, lookarounds or progress checks
};

// Simple case folding as the matcher applies it under the "i" flag.
[[nodiscard]] constexpr char32_t fold_case(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + (U'a' - U'A');
    if (c == 0x017F)
        return U's';
    if (c == 0x212A)
        return U'k';
    return c;
}

[[nodiscard]] constexpr bool is_line_terminator(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

[[nodiscard]] constexpr bool is_word_character(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

// Parses and compiles; nothing on failure.
[[nodiscard]] std::optional<RegexpProgram> compile_regexp_program(std::string_view source, bool ignore_case);

} // namespace qf::url::pattern
