#pragma once

// Keeps pages from flooding the desktop with launched programs. A script can navigate or call
// the opener thousands of times a second; the desktop sees each target once within a short
// window, and no more opens than a person could ask for. The clock is passed in, so the rule is
// tested without waiting.

#include "toolkit/navigation_initiator.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace qf {

enum class OpenAdmission : unsigned char {
    Open, // hand the target to the desktop
    Repeated, // the same target was opened moments ago; it is not opened twice
    OverBudget, // too many opens in a short time; dropped
};

class OpenGuard {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        Clock::duration repeat_window { std::chrono::seconds(5) };
        unsigned burst { 10 }; // opens allowed at once
        Clock::duration refill { std::chrono::seconds(1) }; // one more open per period
    };

    OpenGuard();
    explicit OpenGuard(Limits);

    // Any thread. An admitted target counts against the budget and is remembered. A user's gesture
    // is always admitted: a person who closed the browser tab and clicks the link again means it;
    // it still uses up budget and is remembered, so a script cannot repeat it right after.
    [[nodiscard]] OpenAdmission admit(
        std::string_view target, Clock::time_point now, NavigationInitiator = NavigationInitiator::Page);

private:
    struct Opened {
        std::size_t hash;
        std::size_t size;
        Clock::time_point at;
    };

    Limits m_limits;
    std::mutex m_mutex;
    unsigned m_tokens { 0 };
    std::optional<Clock::time_point> m_refilled_at;
    std::deque<Opened> m_recent; // admitted within the repeat window, oldest first
};

} // namespace qf
