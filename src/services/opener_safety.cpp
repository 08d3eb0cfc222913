/*
 * Judges a parsed address by its scheme and, for mail, by the names of its query fields. The
 * target check joins both tests: the scheme must be on a fixed list and no field may ask for an
 * attachment. Nothing is kept between calls.
 */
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

bool is_mail_with_attachment(url::Url const& target)
{
    if (target.scheme() != "mailto")
        return false;
    auto query = target.query().value_or(std::string_view {});
    while (!query.empty()) {
        auto const amp = query.find('&');
        auto const field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        // Without "=" the whole field is the name, so a bare "attach" counts too.
        auto name = field.substr(0, field.find('='));
        std::string decoded;
        // Decoding comes before the comparison, so "%61ttach" is caught as "attach"; `decoded`
        // lives outside the block because `name` then points into it.
        if (name.find('%') != std::string_view::npos) {
            decoded = url::percent_decode(name);
            name = decoded;
        }
        if (url::ascii_case_insensitive_match(name, "attach") || url::ascii_case_insensitive_match(name, "attachment"))
            return true;
    }
    return false;
}

bool is_safe_external_target(url::Url const& target)
{
    return is_safe_external_scheme(target.scheme()) && !is_mail_with_attachment(target);
}

} // namespace qf
