#pragma once

// When to try the app address again after it could not be reached. The waits grow 1, 2, 4, 8,
// 16 s and then stay at 30 s, so an app that is down for hours costs one request every half
// minute. A network that comes back brings the waiting try forward, so a laptop that finds its
// network again does not sit out a 30 s wait. A network that comes and goes cannot defeat the
// waits: a try brought forward is the one its wait was for, the next wait is counted from when
// that try was due, and the try after a brought-forward one always runs on time, so at most
// every other try is early. The time is passed in, so the rule is tested without waiting. Main
// thread only.

#include <chrono>
#include <optional>

namespace qf {

class RetryBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // The wait after the n-th failure in a row (n from 1).
    [[nodiscard]] static Clock::duration delay_after(unsigned failures);

    // A try failed at `now`. Returns when the next try is due.
    Clock::time_point failed(Clock::time_point now);

    // The timer fired. True when the waiting try is due now; it is then under way.
    [[nodiscard]] bool take_due(Clock::time_point now);

    // The network monitor reported. True when this is the network coming back while a try is
    // waiting and the try before it ran on time: the waiting try starts now and is under way.
    // Reports that change nothing, and reports while a try is under way, never start one.
    [[nodiscard]] bool network_changed(bool available);

    // A try succeeded, or the user asked to try again: the next failure waits 1 s again.
    void reset();

    // When the waiting try is due; nothing while a try is under way or none failed.
    [[nodiscard]] std::optional<Clock::time_point> due() const { return m_due; }
    [[nodiscard]] unsigned failures() const { return m_failures; }

private:
    unsigned m_failures { 0 };
    std::optional<Clock::time_point> m_due;
    // The due time of the try that the network brought forward, while it is under way.
    std::optional<Clock::time_point> m_brought_forward_from;
    bool m_last_try_early { false };
    bool m_available { true };
};

} // namespace qf
