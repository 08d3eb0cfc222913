#pragma once

// The regular expressions that URL Pattern components compile to, with the syntax and matching
// rules of ECMAScript regular expressions under the "v" flag (and "i" for ignoreCase).
//
// std::regex is not used: libstdc++'s matcher recurses once per input character and overflows a
// 1 MiB stack on a 4 KiB path, and it has neither the "v" flag's class set operations nor its
// strict escapes. This engine backtracks on a heap stack in the order ECMAScript prescribes, so
// captures agree with JavaScript; programs without back-references, lookarounds or empty-loop
// checks remember failed (instruction, position) states, which bounds their time by
// instructions x input length.
//
// Not supported, so compilation fails: lookbehind "(?<=" "(?<!", property escapes "\p{...}",
// inline modifiers "(?i:", multi-character strings in "\q{...}", and repetition counts that
// unroll to more than a fixed program size. Case folding covers ASCII plus U+017F and U+212A,
// which is complete for the ASCII strings that canonical URL components are.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qf::url::pattern {

struct RegexpProgram;

class Regexp {
public:
    // Compiles `source` (the text between the slashes of a JavaScript literal). Nothing on a
    // syntax error or an unsupported feature. Never throws.
    [[nodiscard]] static std::optional<Regexp> compile(std::string_view source, bool ignore_case);

    struct Span {
        std::size_t start;
        std::size_t end;
    };
    // RegExpBuiltinExec with lastIndex 0 and neither "g" nor "y": element i is capture group i + 1,
    // nothing for a group that did not participate. Nothing when there is no match, or when a
    // program that cannot remember failed states exceeds its step budget (JavaScript would keep
    // going; a caller deciding access treats that as no match).
    [[nodiscard]] std::optional<std::vector<std::optional<Span>>> exec(std::string_view input) const;
    [[nodiscard]] bool test(std::string_view input) const { return exec(input).has_value(); }

    [[nodiscard]] std::size_t capture_count() const;

private:
    explicit Regexp(std::shared_ptr<RegexpProgram const> program)
        : m_program(std::move(program))
    {
    }

    std::shared_ptr<RegexpProgram const> m_program;
};

} // namespace qf::url::pattern
