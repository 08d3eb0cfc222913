#include "main/navigation_decision.h"

#include "services/opener_safety.h"
#include "toolkit/pages.h"

namespace qf {

namespace {

constexpr std::string_view splash_path = "/splash.html";
constexpr std::string_view https_scheme = "https";

bool is_splash_page(url::Url const& target)
{
    if (target.path() != splash_path || !target.has_host())
        return false;
    auto const scheme = target.scheme();
    auto const host = target.host();
    return (scheme == local_asset_scheme && host == local_asset_host)
        || (scheme == https_scheme && host == local_asset_https_host);
}

bool is_app_host(url::Url const& target, std::string_view app_host)
{
    if (target.scheme() != https_scheme || !target.has_host() || app_host.empty())
        return false;
    auto const host = target.host();
    if (host == app_host)
        return true;
    // A subdomain at any depth: the host ends with "." followed by the app host.
    return host.size() > app_host.size() && host.ends_with(app_host) && host[host.size() - app_host.size() - 1] == '.';
}

} // namespace

NavigationVerdict decide_navigation(url::Url const& target, std::string_view app_host)
{
    if (is_splash_page(target) || is_app_host(target, app_host))
        return { NavigationOutcome::Allow, {} };
    if (!is_safe_external_target(target))
        return { NavigationOutcome::Refuse, {} };
    return { NavigationOutcome::OpenExternally, target.href() };
}

} // namespace qf
