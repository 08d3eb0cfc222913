/*
 * Keeps the count of failures in a row and the due time of the next try, which a timer or a
 * returning network then takes.
 */
#include "toolkit/retry_backoff.h"

#include <algorithm>

namespace qf {

namespace {

constexpr auto first_delay = std::chrono::seconds(1);
constexpr auto longest_delay = std::chrono::seconds(30);

} // namespace

RetryBackoff::Clock::duration RetryBackoff::delay_after(unsigned failures)
{
    // The fourth failure gives 1, 2, 4, 8 s; the sixth reaches 32 s and is cut to 30. Stopping at
    // the cap keeps large counts from overflowing.
    Clock::duration delay = first_delay;
    for (unsigned n = 1; n < failures && delay < longest_delay; ++n)
        delay *= 2;
    return std::min<Clock::duration>(delay, longest_delay);
}

RetryBackoff::Clock::time_point RetryBackoff::failed(Clock::time_point now)
{
    ++m_failures;
    // A try due at 30 s but started early and failed at 6 s counts its next wait from 30 s.
    Clock::time_point const from = m_brought_forward_from ? std::max(now, *m_brought_forward_from) : now;
    m_brought_forward_from.reset();
    m_due = from + delay_after(m_failures);
    return *m_due;
}

bool RetryBackoff::take_due(Clock::time_point now)
{
    if (!m_due || now < *m_due)
        return false;
    m_due.reset();
    m_last_try_early = false;
    return true;
}

bool RetryBackoff::network_changed(bool available)
{
    bool const came_back = available && !m_available;
    m_available = available;
    if (!came_back || !m_due || m_last_try_early)
        return false;
    m_last_try_early = true;
    m_brought_forward_from = m_due;
    m_due.reset();
    return true;
}

void RetryBackoff::reset()
{
    m_failures = 0;
    m_due.reset();
    m_brought_forward_from.reset();
    m_last_try_early = false;
}

} // namespace qf
