/*
 * Checks for the window's own addresses first, so the external-target test sees only those that
 * must leave, and serializes just the ones it hands out.
 */
#include "main/navigation_decision.h"

#include "services/opener_safety.h"
#include "toolkit/navigation_guard.h"

namespace qf {

NavigationVerdict decide_navigation(url::Url const& target, std::string_view app_host)
{
    if (is_window_address(target, app_host))
        return { NavigationOutcome::Allow, {} };
    if (!is_safe_external_target(target))
        return { NavigationOutcome::Refuse, {} };
    return { NavigationOutcome::OpenExternally, target.href() };
}

} // namespace qf
