#include "url/glob.h"

#include "url/url_pattern_unicode.h"

#include <cstddef>
#include <optional>

namespace qf::url {

namespace {

using pattern::decode_utf8;

struct ClassMatch {
    bool matched;
    std::size_t end; // index just past the closing "]"
};

// Reads the class that opens at pattern[start] ("[") and tests `c` against it; nothing when the
// class has no closing "]" (the "[" is then an ordinary character).
std::optional<ClassMatch> match_class(std::string_view pattern, std::size_t start, char32_t c)
{
    std::size_t i = start + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < pattern.size()) {
        if (pattern[i] == ']' && !first)
            return ClassMatch { matched != negated, i + 1 };
        first = false;
        auto const low = decode_utf8(pattern, i);
        i += low.length;
        char32_t high = low.code_point;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            auto const upper = decode_utf8(pattern, i + 1);
            high = upper.code_point;
            i += 1 + upper.length;
        }
        if (low.code_point <= c && c <= high)
            matched = true;
    }
    return std::nullopt;
}

// The classic single-backtrack matcher: on a mismatch only the latest "*" takes one more
// character, which is enough because a "*" absorbs anything an earlier "*" could.
bool match_segment(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char const pc = pattern[p];
            if (pc == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            auto const here = decode_utf8(text, t);
            if (pc == '?') {
                ++p;
                t += here.length;
                continue;
            }
            if (pc == '[') {
                if (auto const result = match_class(pattern, p, here.code_point)) {
                    if (result->matched) {
                        p = result->end;
                        t += here.length;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else {
                std::size_t const length = decode_utf8(pattern, p).length;
                if (pattern.substr(p, length) == text.substr(t, length)) {
                    p += length;
                    t += length;
                    continue;
                }
            }
        }
        if (star_p == std::string_view::npos)
            return false;
        p = star_p;
        star_t += decode_utf8(text, star_t).length;
        t = star_t;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobSlash slash)
{
    if (slash == GlobSlash::Crosses)
        return match_segment(pattern, text);
    // Nothing but a "/" of the pattern matches a "/" of the text, so the two split alike.
    while (true) {
        auto const pattern_slash = pattern.find('/');
        auto const text_slash = text.find('/');
        if ((pattern_slash == std::string_view::npos) != (text_slash == std::string_view::npos))
            return false;
        if (!match_segment(pattern.substr(0, pattern_slash), text.substr(0, text_slash)))
            return false;
        if (pattern_slash == std::string_view::npos)
            return true;
        pattern.remove_prefix(pattern_slash + 1);
        text.remove_prefix(text_slash + 1);
    }
}

} // namespace qf::url
