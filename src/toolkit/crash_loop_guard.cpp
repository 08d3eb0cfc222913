#include "toolkit/crash_loop_guard.h"

namespace qf {

CrashResponse CrashLoopGuard::died(Clock::time_point now)
{
    if (m_stopped)
        return CrashResponse::Stop;
    m_deaths[m_next] = now;
    m_next = (m_next + 1) % deaths_allowed;
    if (m_count < deaths_allowed)
        ++m_count;
    // With a full ring, m_next is the oldest of the last three deaths.
    if (m_count == deaths_allowed && now - m_deaths[m_next] < window) {
        m_stopped = true;
        return CrashResponse::Stop;
    }
    return CrashResponse::Reload;
}

void CrashLoopGuard::user_reload()
{
    *this = CrashLoopGuard {};
}

} // namespace qf
