#pragma once

// What a backend remembers between the engine's callbacks about one window's top-level
// navigations, for engines that ask about a navigation more than once and tell only some of the
// asks what started it (WebKitGTK: the navigation action knows the user's gesture, the response
// and the failure of the same step do not).
//
// - Gestures: the targets of the latest navigation actions that a user's click or key press
//   started. The decision follows its action within milliseconds, so a few are enough; each
//   remembered gesture answers once, so a later load of the same address by the page itself is
//   the page's.
// - The decided target: the target of the current navigation step that the decision has already
//   seen, and whether it was refused. The step's response and its failure (a refused target fails
//   to load) ask again and get the same answer without asking the core's hook twice. A new
//   top-level navigation forgets it.
//
// Main thread only.

#include "toolkit/platform/window_options.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class NavigationMemory {
public:
    static constexpr std::size_t remembered_gestures = 8;

    // The core's decision for a parsed target; empty when the window has no navigation hook.
    using Decide = std::function<NavigationDecision(url::Url const&, NavigationInitiator)>;

    // A navigation action that a user's gesture started asked for `target`.
    void gesture(std::string_view target);
    // A new top-level navigation began: its steps are decided afresh.
    void navigation_started();

    // The decision for a target known to be the top-level page's: the step's remembered one, or
    // the hook's, asked once. An unparseable target, or a window without a hook, goes on.
    [[nodiscard]] NavigationDecision decide(std::string_view target, Decide const&);
    // A request that the page process kept in: decided afresh every time, never from the step's
    // remembered decision (a second click on the same link may come before the engine reports its
    // load as started); the refused load's failure then finds the answer remembered.
    void decide_kept_request(std::string_view target, Decide const&);

private:
    NavigationDecision ask(std::string_view target, Decide const&);
    NavigationInitiator take_initiator(std::string_view target);

    std::deque<std::string> m_gesture_targets;
    std::optional<std::string> m_decided_target;
    bool m_decided_refused { false };
};

} // namespace qf
