/*
 * Applies decide_navigation's verdict for two window hooks. Both go through may_show, which
 * answers whether the target may load and, as a side effect, passes an external address to the
 * opener. The navigation hook turns that answer into a decision, while the new-window hook loads
 * an allowed target in the window it was called for.
 */
#include "main/navigation_hooks.h"

#include "main/build_info.h"
#include "main/navigation_decision.h"
#include "services/opener_service.h"
#include "toolkit/platform/window.h"

namespace qf {

namespace {

// Main thread. Returns whether the target may load in the window; hands the rest on.
bool may_show(OpenerService* opener, url::Url const& target, NavigationInitiator initiator)
{
    auto verdict = decide_navigation(target, build_info::app_host);
    switch (verdict.outcome) {
    case NavigationOutcome::Allow:
        return true;
    case NavigationOutcome::OpenExternally:
        if (opener)
            opener->open_externally(std::move(verdict.external_target), initiator);
        return false;
    case NavigationOutcome::Refuse:
        return false;
    }
    // A value outside the enumerators would end up here and be refused.
    return false;
}

} // namespace

std::function<NavigationDecision(Window&, url::Url const&, NavigationInitiator)> navigation_hook(OpenerService* opener)
{
    // The hook keeps the bare pointer, so the opener service must outlive it.
    return [opener](Window&, url::Url const& target, NavigationInitiator initiator) {
        return may_show(opener, target, initiator) ? NavigationDecision::Allow : NavigationDecision::Refuse;
    };
}

std::function<void(Window&, url::Url const&, NavigationInitiator)> new_window_hook(OpenerService* opener)
{
    return [opener](Window& window, url::Url const& target, NavigationInitiator initiator) {
        if (may_show(opener, target, initiator))
            ignore_failure(window.navigate(target));
    };
}

} // namespace qf
