#pragma once

// The spell checker's languages, from the user's locale: the names the C library's locale
// variables give ("de_CH.UTF-8@euro", "de", "C") become dictionary names ("de_CH"), in the user's
// order, each once. A bare language ("de") is dropped when a regional form of it is already listed,
// since the dictionary of that region covers it. When the locale names no language at all ("C",
// "POSIX"), American English is checked, which is what the default dictionaries provide.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

inline constexpr std::string_view fallback_spelling_language = "en_US";

[[nodiscard]] std::vector<std::string> spelling_languages(std::span<std::string const> locale_names);

} // namespace qf
