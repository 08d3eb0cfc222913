/*
 * Cuts each locale name to a dictionary name, skips those that name no language, and appends the
 * rest unless the list built so far covers them, so the result is never empty.
 */
#include "toolkit/spelling_languages.h"

#include "url/infra.h"

#include <algorithm>

namespace qf {

namespace {

// "de_CH.UTF-8@euro" -> "de_CH"
std::string_view dictionary_name(std::string_view locale)
{
    auto const end = locale.find_first_of(".@");
    if (end != std::string_view::npos)
        locale = locale.substr(0, end);
    return locale;
}

bool names_a_language(std::string_view name)
{
    // ".UTF-8" is empty once cut, and all_of would accept an empty name.
    if (name.empty() || name == "C" || name == "POSIX")
        return false;
    return std::all_of(
        name.begin(), name.end(), [](char c) { return url::is_ascii_alphanumeric(c) || c == '_' || c == '-'; });
}

} // namespace

std::vector<std::string> spelling_languages(std::span<std::string const> locale_names)
{
    std::vector<std::string> languages;
    for (auto const& locale : locale_names) {
        auto const name = dictionary_name(locale);
        if (!names_a_language(name))
            continue;
        // Only earlier entries count: "de_CH" then "de" gives just "de_CH", but "de" then "de_CH"
        // keeps both. The underscore test stops "de" from matching a longer code such as "deu_DE".
        bool const listed = std::any_of(languages.begin(), languages.end(), [&](std::string const& known) {
            return known == name
                || (name.find('_') == std::string_view::npos && known.size() > name.size() && known.starts_with(name)
                    && known[name.size()] == '_');
        });
        if (!listed)
            languages.emplace_back(name);
    }
    if (languages.empty())
        languages.emplace_back(fallback_spelling_language);
    return languages;
}

} // namespace qf
