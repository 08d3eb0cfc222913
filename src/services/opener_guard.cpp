/*
 * Decides whether a target may be handed to the desktop. Under one lock, admit drops entries older
 * than the repeat window, looks for the same target among the rest, then refills and charges a
 * budget of opens. A page's request must pass both checks; a user's gesture passes regardless, and
 * only admitted targets are remembered.
 */
#include "services/opener_guard.h"

#include <algorithm>
#include <functional>

namespace qf {

OpenGuard::OpenGuard()
    : OpenGuard(Limits {})
{
}

OpenGuard::OpenGuard(Limits limits)
    : m_limits(limits)
    , m_tokens(limits.burst)
{
}

OpenAdmission OpenGuard::admit(std::string_view target, Clock::time_point now, NavigationInitiator initiator)
{
    // A hash and the length stand for the target, so megabyte addresses are not kept around.
    Opened const opened { std::hash<std::string_view> {}(target), target.size(), now };

    std::scoped_lock lock(m_mutex);
    while (!m_recent.empty() && now - m_recent.front().at >= m_limits.repeat_window)
        m_recent.pop_front();
    bool const repeated = std::ranges::any_of(
        m_recent, [&](Opened const& o) { return o.hash == opened.hash && o.size == opened.size; });
    bool const gesture = initiator == NavigationInitiator::UserGesture;
    if (repeated && !gesture)
        return OpenAdmission::Repeated;

    if (!m_refilled_at)
        m_refilled_at = now;
    if (m_limits.refill > Clock::duration::zero() && now > *m_refilled_at) {
        auto const periods = (now - *m_refilled_at) / m_limits.refill;
        if (m_tokens + static_cast<unsigned long long>(periods) >= m_limits.burst) {
            m_tokens = m_limits.burst;
            m_refilled_at = now;
        } else {
            // Only whole periods count and the rest carries over: with 3 left, a burst of 10 and
            // one-second periods, 2.5 s give 5 and keep half a second.
            m_tokens += static_cast<unsigned>(periods);
            *m_refilled_at += periods * m_limits.refill;
        }
    }
    if (m_tokens == 0 && !gesture)
        return OpenAdmission::OverBudget;
    // A gesture may find the budget at zero, where the unsigned count would wrap.
    if (m_tokens > 0)
        --m_tokens;
    if (repeated)
        std::erase_if(m_recent, [&](Opened const& o) { return o.hash == opened.hash && o.size == opened.size; });
    m_recent.push_back(opened);
    return OpenAdmission::Open;
}

} // namespace qf
