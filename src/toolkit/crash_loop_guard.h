#pragma once

// Decides what follows when the web content process of a page that had been shown dies: load the
// page again, or stop and let the user ask for it. A page that kills its process as soon as it
// loads would otherwise reload for ever; the third death within 60 s stops the reloading until
// the user asks for it again. The time is passed in. Main thread only.

#include <array>
#include <chrono>
#include <cstddef>

namespace qf {

enum class CrashResponse : unsigned char {
    Reload, // load the page that was shown again
    Stop, // too many deaths in a short time: show that the page stopped, with a reload button
};

class CrashLoopGuard {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t deaths_allowed = 3;
    static constexpr Clock::duration window = std::chrono::seconds(60);

    // The process died at `now`. Once stopped, the guard stays stopped until user_reload().
    [[nodiscard]] CrashResponse died(Clock::time_point now);

    // The user asked for the page again: the count starts afresh.
    void user_reload();

    [[nodiscard]] bool is_stopped() const { return m_stopped; }

private:
    std::array<Clock::time_point, deaths_allowed> m_deaths {}; // ring, the oldest at m_next
    std::size_t m_count { 0 };
    std::size_t m_next { 0 };
    bool m_stopped { false };
};

} // namespace qf
