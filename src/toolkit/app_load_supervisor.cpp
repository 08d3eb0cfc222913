#include "toolkit/app_load_supervisor.h"

#include <algorithm>

namespace qf {

LoadFailure classify(LoadError error)
{
    switch (error) {
    case LoadError::Cancelled:
    case LoadError::PolicyRefused:
        return LoadFailure::Cancelled;
    case LoadError::CertificateRejected:
        return LoadFailure::Certificate;
    case LoadError::TlsHandshakeCut:
    case LoadError::TlsFailed:
    case LoadError::Offline:
    case LoadError::ConnectionRefused:
    case LoadError::HostNotFound:
    case LoadError::TimedOut:
    case LoadError::ConnectionCut:
    case LoadError::Network:
        return LoadFailure::Network;
    }
    return LoadFailure::Network;
}

LoadSteps AppLoadSupervisor::app_requested(Clock::time_point now)
{
    LoadSteps steps;
    // A hand-off while the app is still being tried keeps counting from the first request.
    if (!is_trying())
        m_first_request = now;
    m_backoff.reset();
    m_state = State::Requesting;
    m_attempt_started = now;
    update_status(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::load_failed(LoadFailure failure, Clock::time_point now)
{
    LoadSteps steps;
    // Failures of later navigations, once the app is shown, are the app's own business.
    if (m_state != State::Requesting && m_state != State::Committed)
        return steps;
    switch (failure) {
    case LoadFailure::Cancelled:
        break;
    case LoadFailure::Certificate:
        m_backoff.reset();
        m_state = State::Insecure;
        set_status(LoadStatus::Insecure, steps);
        break;
    case LoadFailure::Network:
        network_failure(now, steps);
        break;
    }
    return steps;
}

LoadSteps AppLoadSupervisor::committed(Clock::time_point now)
{
    LoadSteps steps;
    if (m_state != State::Requesting)
        return steps;
    m_backoff.reset();
    m_state = State::Committed;
    m_committed_at = now;
    update_status(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::painted(Clock::time_point now)
{
    LoadSteps steps;
    if (m_state != State::Requesting && m_state != State::Committed)
        return steps;
    m_backoff.reset();
    m_state = State::AppShown;
    m_app_shown_once = true;
    steps.remove_splash = true;
    update_status(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::timer_fired(Clock::time_point now)
{
    LoadSteps steps;
    if (m_state == State::Requesting && now - m_attempt_started >= attempt_limit) {
        steps.stop_loading = true;
        network_failure(now, steps);
    }
    if (m_state == State::WaitingRetry && m_backoff.take_due(now))
        start_attempt(now, steps);
    if (m_state == State::Committed && now - m_committed_at >= paint_limit)
        return painted(now);
    update_status(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::network_changed(bool available, Clock::time_point now)
{
    LoadSteps steps;
    // The backoff sees every report, so it knows when the network comes back.
    if (m_backoff.network_changed(available) && m_state == State::WaitingRetry)
        start_attempt(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::user_retry(Clock::time_point now)
{
    LoadSteps steps;
    switch (m_state) {
    case State::Requesting:
    case State::WaitingRetry:
    case State::Insecure:
        // A new navigation replaces a pending one; its cancellation is ignored.
        m_backoff.reset();
        m_first_request = now;
        start_attempt(now, steps);
        break;
    case State::Stopped:
        m_crashes.user_reload();
        m_first_request = now;
        if (m_app_shown_once) {
            m_state = State::Requesting;
            m_attempt_started = now;
            steps.reload = true;
        } else {
            start_attempt(now, steps);
        }
        break;
    case State::Splash:
    case State::Committed:
    case State::AppShown:
        return steps;
    }
    update_status(now, steps);
    return steps;
}

LoadSteps AppLoadSupervisor::web_process_gone(Clock::time_point now)
{
    LoadSteps steps;
    // Before the app is asked for, only the splash's page was lost, and the backend loads it
    // again; the same guard tells a crash from an engine that cannot keep any page alive.
    if (m_state == State::Splash) {
        if (m_crashes.died(now) == CrashResponse::Stop)
            steps.runtime_unusable = true;
        return steps;
    }
    // While waiting or stopped there is no page of the app to lose.
    if (m_state != State::Requesting && m_state != State::Committed && m_state != State::AppShown)
        return steps;
    if (m_crashes.died(now) == CrashResponse::Stop) {
        if (m_state != State::AppShown)
            steps.stop_loading = true;
        else
            steps.show_splash = true;
        m_backoff.reset();
        m_state = State::Stopped;
        set_status(LoadStatus::Stopped, steps);
        return steps;
    }
    if (m_state == State::AppShown) {
        // The splash is not brought back: the reloaded page paints over the dead one.
        steps.reload = true;
        return steps;
    }
    // The app never painted: ask for it afresh.
    start_attempt(now, steps);
    update_status(now, steps);
    return steps;
}

std::optional<AppLoadSupervisor::Clock::time_point> AppLoadSupervisor::wake_at() const
{
    std::optional<Clock::time_point> at;
    auto earliest = [&](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
    if (m_state == State::Requesting)
        earliest(m_attempt_started + attempt_limit);
    if (m_state == State::Committed)
        earliest(m_committed_at + paint_limit);
    if (m_state == State::WaitingRetry && m_backoff.due())
        earliest(*m_backoff.due());
    if (is_trying() && m_status == LoadStatus::None)
        earliest(m_first_request + status_delay);
    return at;
}

void AppLoadSupervisor::start_attempt(Clock::time_point now, LoadSteps& steps)
{
    m_state = State::Requesting;
    m_attempt_started = now;
    steps.navigate_app = true;
}

void AppLoadSupervisor::network_failure(Clock::time_point now, LoadSteps& steps)
{
    m_state = State::WaitingRetry;
    (void)m_backoff.failed(now);
    update_status(now, steps);
}

// The status follows the state, except that "cannot be reached" waits until the app has been
// missing for a while: a slow start should not alarm anyone.
void AppLoadSupervisor::update_status(Clock::time_point now, LoadSteps& steps)
{
    switch (m_state) {
    case State::Requesting:
    case State::WaitingRetry:
        set_status(now - m_first_request >= status_delay ? LoadStatus::Unreachable : LoadStatus::None, steps);
        break;
    case State::Splash:
    case State::Committed:
    case State::AppShown:
        set_status(LoadStatus::None, steps);
        break;
    case State::Insecure:
        set_status(LoadStatus::Insecure, steps);
        break;
    case State::Stopped:
        set_status(LoadStatus::Stopped, steps);
        break;
    }
}

void AppLoadSupervisor::set_status(LoadStatus status, LoadSteps& steps)
{
    if (status == m_status)
        return;
    m_status = status;
    steps.status = status;
}

} // namespace qf
