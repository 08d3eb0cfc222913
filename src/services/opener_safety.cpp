#include "services/opener_safety.h"

#include "url/infra.h"
#include "url/percent_encoding.h"

#include <algorithm>
#include <array>
#include <string>

namespace qf {

bool is_safe_external_scheme(std::string_view scheme)
{
    static constexpr std::array<std::string_view, 4> safe { "http", "https", "mailto", "tel" };
    return std::ranges::find(safe, scheme) != safe.end();
}

namespace {

// Field names with which some mail program adds a file from the user's disk to the new message.
bool names_a_file(std::string_view name)
{
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ')
        name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ')
        name.remove_suffix(1);
    return url::ascii_case_insensitive_match(name, "attach") || url::ascii_case_insensitive_match(name, "attachment")
        || url::ascii_case_insensitive_match(name, "file");
}

bool is_field_separator(char c)
{
    return c == '?' || c == '&' || c == ';' || c == '#' || c == '\0' || c == '\n' || c == '\r';
}

} // namespace

bool is_mail_with_attachment(url::Url const& target)
{
    if (target.scheme() != "mailto")
        return false;
    // Mail programs do not agree on how they read a mailto address: some read on past "#", some
    // split fields at ";" as well as "&", some decode the whole address before they split it, and
    // some decode twice. Every one of those readings is taken at once: the whole address after
    // the scheme, decoded until nothing changes, is split at every separator that any of them
    // uses. An address that still changes after a few decodings is refused outright.
    std::string text(std::string_view(target.href()).substr(target.scheme().size() + 1));
    constexpr int max_decodings = 4;
    int decodings = 0;
    for (;;) {
        auto decoded = url::percent_decode(text);
        if (decoded == text)
            break;
        if (++decodings > max_decodings)
            return true;
        text = std::move(decoded);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        auto const end = std::ranges::find_if(rest, is_field_separator) - rest.begin();
        auto const field = rest.substr(0, static_cast<std::size_t>(end));
        rest = static_cast<std::size_t>(end) == rest.size() ? std::string_view {} : rest.substr(end + 1);
        if (names_a_file(field.substr(0, field.find('='))))
            return true;
    }
    return false;
}

bool is_safe_external_target(url::Url const& target)
{
    return is_safe_external_scheme(target.scheme()) && !is_mail_with_attachment(target);
}

} // namespace qf
