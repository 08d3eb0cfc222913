/*
 * Runs AppLoadSupervisor through tables of timed events, with no real clock, window or network.
 * Each event goes through feed() to one supervisor method, and the returned LoadSteps, the next
 * wake time and, at the end, the state are compared with the table. One supervisor lives through a
 * whole scenario, so every row depends on the rows before it. A second table checks how classify()
 * sorts engine errors into the failures that the supervisor is fed.
 */
#include "toolkit/app_load_supervisor.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <vector>

namespace qf {

// Lets gtest print a readable difference, such as "{ navigate_app }" against "{ }". It stays
// outside the unnamed namespace because gtest finds it by argument-dependent lookup, which would
// not see it in there.
std::ostream& operator<<(std::ostream& out, LoadSteps const& s)
{
    out << "{";
    if (s.stop_loading)
        out << " stop_loading";
    if (s.navigate_app)
        out << " navigate_app";
    if (s.reload)
        out << " reload";
    if (s.show_splash)
        out << " show_splash";
    if (s.remove_splash)
        out << " remove_splash";
    if (s.runtime_unusable)
        out << " runtime_unusable";
    // An absent status leaves the line as it is, whereas LoadStatus::None clears it, so the two
    // must print differently.
    if (s.status)
        out << " status=" << static_cast<int>(*s.status);
    return out << " }";
}

namespace {

using Clock = AppLoadSupervisor::Clock;
using State = AppLoadSupervisor::State;

// One value for each kind of call, with the failure kind and the network flag folded in, so that a
// table row needs no further arguments.
enum class In {
    // Starts the ten seconds after which the unreachable line may appear: asked for at 0.5, the
    // first wake is at 10.5.
    AppRequested,
    // The wait before the next try doubles: failures at 0.1, 1.2, 3.3, 7.4 and 15.5 are retried at
    // 1.1, 3.2, 7.3, 15.4 and 31.5. Once the app is shown, a failure changes nothing.
    FailNetwork,
    // Ends the automatic tries and the timer; neither a network comeback nor a late timer
    // navigates again, only the user's retry does.
    FailCertificate,
    // Also arrives as the echo of the supervisor's own stop_loading, so it must not count as
    // another failure: after the stop at 30 the retry stays at 31.
    FailCancelled,
    // Starts an eight-second limit for the paint (0.5 gives 8.5) and clears a line that is
    // showing, but leaves the splash up.
    Committed,
    // Removes the splash if it is still there; a second paint, or one after the limit has already
    // removed it, asks for nothing.
    Painted,
    // Does not say which deadline is meant; the supervisor works that out from the time. One that
    // fires early, at 1.0 for a wake at 1.1, changes nothing.
    Timer,
    NetDown,
    // Cuts a retry wait short, navigating at 2.5 instead of 3.2. While a load is running it does
    // nothing, so a repeated report does not start a second one.
    NetUp,
    // Clears the line and starts the waits afresh: a retry at 11 allows ten seconds up to 21, and
    // a failure at 11.5 waits one second again. After a crash loop it reloads if the app had been
    // painted and navigates if not.
    UserRetry,
    // The third death within a minute stops the recovery, while deaths at 0.1, 70 and 140 stay
    // single crashes. The user's retry empties the count: after deaths at 10, 11 and 12 and a
    // retry at 20, the one at 30 is again the first.
    ProcessGone,
};

// Both marks are negative, so they cannot be mistaken for a time in the tables, which start at 0.
constexpr double no_wake = -1; // the supervisor needs no timer
constexpr double any_wake = -2; // not checked

struct Event {
    double at; // seconds since the start
    In input;
    // A row that leaves this out still checks that no step is asked for, unlike a left-out wake,
    // which is not checked.
    LoadSteps want {};
    // The nearest of the pending deadlines: after the failure at 7.4 the retry is due at 15.4, but
    // the wake is 10, when the line must appear.
    double wake { any_wake }; // seconds since the start
};

struct Scenario {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Event> events;
    // Tells apart endings whose steps look alike, such as Requesting and WaitingRetry.
    State final_state;
};

// Wake times are compared exactly, so an expected wake must land on the same clock tick as the
// event's time plus the supervisor's wait: at(0.1) plus one second has to equal at(1.1).
Clock::time_point at(double seconds)
{
    return Clock::time_point {} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

LoadSteps feed(AppLoadSupervisor& s, In input, Clock::time_point now)
{
    // There is no default, so a compiler that checks enum switches can point out an input added
    // without a case.
    switch (input) {
    case In::AppRequested:
        return s.app_requested(now);
    case In::FailNetwork:
        return s.load_failed(LoadFailure::Network, now);
    case In::FailCertificate:
        return s.load_failed(LoadFailure::Certificate, now);
    case In::FailCancelled:
        return s.load_failed(LoadFailure::Cancelled, now);
    case In::Committed:
        return s.committed(now);
    case In::Painted:
        return s.painted(now);
    case In::Timer:
        return s.timer_fired(now);
    case In::NetDown:
        return s.network_changed(false, now);
    case In::NetUp:
        return s.network_changed(true, now);
    case In::UserRetry:
        return s.user_retry(now);
    case In::ProcessGone:
        return s.web_process_gone(now);
    }
    return {};
}

// Takes a pointer to a bool member, which is why the status, an optional, needs shows() instead.
LoadSteps only(bool LoadSteps::*step)
{
    LoadSteps steps;
    steps.*step = true;
    return steps;
}

LoadSteps shows(LoadStatus status)
{
    LoadSteps steps;
    steps.status = status;
    return steps;
}

// Joins the flags of both sides; a status on the right replaces one on the left, and an absent one
// leaves it. So navigate | shows(LoadStatus::None) both navigates and clears the line.
LoadSteps operator|(LoadSteps a, LoadSteps const& b)
{
    a.stop_loading = a.stop_loading || b.stop_loading;
    a.navigate_app = a.navigate_app || b.navigate_app;
    a.reload = a.reload || b.reload;
    a.show_splash = a.show_splash || b.show_splash;
    a.remove_splash = a.remove_splash || b.remove_splash;
    a.runtime_unusable = a.runtime_unusable || b.runtime_unusable;
    if (b.status)
        a.status = b.status;
    return a;
}

LoadSteps const none {};
LoadSteps const navigate = only(&LoadSteps::navigate_app);
LoadSteps const reload = only(&LoadSteps::reload);
LoadSteps const stop_loading = only(&LoadSteps::stop_loading);
LoadSteps const show_splash = only(&LoadSteps::show_splash);
LoadSteps const remove_splash = only(&LoadSteps::remove_splash);
LoadSteps const runtime_unusable = only(&LoadSteps::runtime_unusable);

class AppLoadSupervisorScenarios : public ::testing::TestWithParam<Scenario> { };

TEST_P(AppLoadSupervisorScenarios, steps_follow_the_rules)
{
    auto const& scenario = GetParam();
    AppLoadSupervisor supervisor;
    for (std::size_t i = 0; i < scenario.events.size(); ++i) {
        auto const& event = scenario.events[i];
        // The event must be fed before wake_at() is read, as it moves the deadlines. A mismatch
        // does not end the scenario, so later failures may only follow from the first.
        EXPECT_EQ(feed(supervisor, event.input, at(event.at)), event.want) << "event " << i << " at " << event.at;
        if (event.wake == no_wake) {
            EXPECT_FALSE(supervisor.wake_at()) << "event " << i;
        } else if (event.wake != any_wake) {
            // An empty wake_at() compares unequal to any time, so a missing timer fails here too.
            EXPECT_EQ(supervisor.wake_at(), at(event.wake)) << "event " << i;
        }
    }
    EXPECT_EQ(supervisor.state(), scenario.final_state);
}

// Times within a scenario never go backwards, though two events may share one, as the stop at 30
// and its cancellation do. Retries do not restart the ten seconds for the line: with navigations
// at 1.1, 3.2 and 7.3 it still appears at 10. It is reported once, so the failure at 15.5 asks for
// nothing. A silent attempt is stopped after 30 s; with the line already up, that is the next
// deadline, so a navigation at 31 wakes at 61.
INSTANTIATE_TEST_SUITE_P(Cases, AppLoadSupervisorScenarios,
    ::testing::Values(Scenario { "fast_start_removes_the_splash_at_the_paint_not_the_commit",
                          { { 0, In::AppRequested, none, 10 }, { 0.5, In::Committed, none, 8.5 },
                              { 0.6, In::Painted, remove_splash, no_wake }, { 1, In::Painted, none } },
                          State::AppShown },
        Scenario { "refused_app_is_tried_again_after_growing_waits",
            { { 0, In::AppRequested }, { 0.1, In::FailNetwork, none, 1.1 }, { 1.0, In::Timer, none, 1.1 },
                { 1.1, In::Timer, navigate, 10 }, { 1.2, In::FailNetwork, none, 3.2 }, { 3.2, In::Timer, navigate },
                { 3.3, In::Committed }, { 3.4, In::Painted, remove_splash } },
            State::AppShown },
        // The line waits 10 s from the first request, then stays until the app answers.
        Scenario { "unreachable_line_after_ten_seconds",
            { { 0, In::AppRequested }, { 0.1, In::FailNetwork }, { 1.1, In::Timer, navigate }, { 1.2, In::FailNetwork },
                { 3.2, In::Timer, navigate }, { 3.3, In::FailNetwork }, { 7.3, In::Timer, navigate },
                { 7.4, In::FailNetwork, none, 10 }, { 10, In::Timer, shows(LoadStatus::Unreachable), 15.4 },
                { 15.4, In::Timer, navigate }, { 15.5, In::FailNetwork, none, 31.5 }, { 31.5, In::Timer, navigate },
                { 32, In::Committed, shows(LoadStatus::None), 40 }, { 32.5, In::Painted, remove_splash } },
            State::AppShown },
        Scenario { "failure_after_ten_seconds_shows_the_line_at_once",
            { { 0, In::AppRequested }, { 10.5, In::FailNetwork, shows(LoadStatus::Unreachable), 11.5 } },
            State::WaitingRetry },
        // The engine has no time limit: a server that never answers is given up on after 30 s.
        Scenario { "silent_server_is_stopped_and_tried_again",
            { { 0, In::AppRequested, none, 10 }, { 10, In::Timer, shows(LoadStatus::Unreachable), 30 },
                { 30, In::Timer, stop_loading, 31 }, { 30, In::FailCancelled, none, 31 },
                { 31, In::Timer, navigate, 61 } },
            State::Requesting },
        // A page whose paint is never reported still gets the window: the splash goes anyway.
        Scenario { "unreported_paint_removes_the_splash_after_the_limit",
            { { 0, In::AppRequested }, { 1, In::Committed, none, 9 }, { 5, In::Timer, none, 9 },
                { 9, In::Timer, remove_splash, no_wake }, { 10, In::Painted, none } },
            State::AppShown },
        Scenario { "cancelled_load_changes_nothing", { { 0, In::AppRequested }, { 1, In::FailCancelled, none, 10 } },
            State::Requesting },
        Scenario { "certificate_error_is_never_tried_again_by_itself",
            { { 0, In::AppRequested }, { 0.1, In::FailCertificate, shows(LoadStatus::Insecure), no_wake },
                { 1, In::NetDown }, { 2, In::NetUp, none }, { 100, In::Timer, none },
                { 200, In::UserRetry, navigate | shows(LoadStatus::None), 210 },
                { 200.1, In::FailCertificate, shows(LoadStatus::Insecure), no_wake } },
            State::Insecure },
        Scenario { "network_comeback_tries_at_once",
            { { 0, In::AppRequested }, { 0.1, In::FailNetwork }, { 1.1, In::Timer, navigate },
                { 1.2, In::FailNetwork, none, 3.2 }, { 2, In::NetDown, none }, { 2.5, In::NetUp, navigate },
                { 2.6, In::NetUp, none } },
            State::Requesting },
        Scenario { "network_reports_while_loading_change_nothing",
            { { 0, In::AppRequested }, { 0.5, In::NetDown, none }, { 0.6, In::NetUp, none } }, State::Requesting },
        Scenario { "try_again_asks_at_once_and_starts_the_waits_afresh",
            { { 0, In::AppRequested }, { 10.5, In::FailNetwork, shows(LoadStatus::Unreachable) },
                { 11, In::UserRetry, navigate | shows(LoadStatus::None), 21 }, { 11.5, In::FailNetwork, none, 12.5 } },
            State::WaitingRetry },
        Scenario { "crashes_after_the_app_was_shown_reload_until_the_third_in_a_minute",
            { { 0, In::AppRequested }, { 1, In::Committed }, { 1.1, In::Painted, remove_splash },
                { 10, In::ProcessGone, reload }, { 11, In::Painted, none }, { 12, In::ProcessGone, reload },
                { 14, In::ProcessGone, show_splash | shows(LoadStatus::Stopped), no_wake },
                { 15, In::ProcessGone, none }, { 100, In::Timer, none } },
            State::Stopped },
        Scenario { "reload_after_a_crash_loop_loads_the_page_again",
            { { 0, In::AppRequested }, { 1, In::Committed }, { 1.1, In::Painted, remove_splash },
                { 10, In::ProcessGone, reload }, { 11, In::ProcessGone, reload },
                { 12, In::ProcessGone, show_splash | shows(LoadStatus::Stopped) },
                { 20, In::UserRetry, reload | shows(LoadStatus::None) }, { 21, In::Committed },
                { 21.5, In::Painted, remove_splash }, { 30, In::ProcessGone, reload } },
            State::AppShown },
        Scenario { "crash_before_the_app_painted_asks_for_the_app_again",
            { { 0, In::AppRequested }, { 0.5, In::Committed }, { 1, In::ProcessGone, navigate, 10 },
                { 2, In::ProcessGone, navigate },
                { 3, In::ProcessGone, stop_loading | shows(LoadStatus::Stopped), no_wake },
                { 9, In::UserRetry, navigate | shows(LoadStatus::None) } },
            State::Requesting },
        // An engine that started and lost its first page is not missing: the splash is loaded again
        // (by the backend) and the app still asked for; only a crash loop means it cannot run.
        Scenario { "death_before_the_app_is_asked_for_lets_the_splash_load_again",
            { { 0.1, In::ProcessGone, none, no_wake }, { 0.5, In::AppRequested, none, 10.5 }, { 1, In::Committed },
                { 1.1, In::Painted, remove_splash } },
            State::AppShown },
        Scenario { "deaths_before_the_app_is_asked_for_in_a_loop_make_the_runtime_unusable",
            { { 0.1, In::ProcessGone, none }, { 0.3, In::ProcessGone, none },
                { 0.5, In::ProcessGone, runtime_unusable, no_wake } },
            State::Splash },
        Scenario { "deaths_before_the_app_spread_over_minutes_are_crashes",
            { { 0.1, In::ProcessGone, none }, { 70, In::ProcessGone, none }, { 140, In::ProcessGone, none },
                { 141, In::AppRequested, none } },
            State::Requesting },
        // One guard for the whole life of the window: a death of the splash's process counts
        // with those of the app's.
        Scenario { "early_deaths_count_with_later_ones",
            { { 0.1, In::ProcessGone, none }, { 0.2, In::AppRequested }, { 1, In::Committed },
                { 1.1, In::Painted, remove_splash }, { 2, In::ProcessGone, reload },
                { 3, In::ProcessGone, show_splash | shows(LoadStatus::Stopped) } },
            State::Stopped },
        Scenario { "failures_once_the_app_is_shown_are_the_apps_own",
            { { 0, In::AppRequested }, { 1, In::Committed }, { 1.1, In::Painted, remove_splash },
                { 5, In::FailNetwork, none, no_wake }, { 6, In::FailCertificate, none, no_wake },
                { 7, In::UserRetry, none } },
            State::AppShown }),
    [](auto const& p) { return std::string(p.param.name); });

struct ClassifyCase {
    char const* name;
    LoadError error;
    LoadFailure want;
};

class LoadErrorClassification : public ::testing::TestWithParam<ClassifyCase> { };

// The three results lead to different behaviour above: Network is retried, Certificate waits for
// the user and Cancelled changes nothing.
TEST_P(LoadErrorClassification, only_a_rejected_certificate_stops_the_retries)
{
    EXPECT_EQ(classify(GetParam().error), GetParam().want);
}

// A load refused by policy counts as cancelled, so it neither shows a line nor schedules a retry.
// The values are listed by hand, so a new LoadError needs its own row.
INSTANTIATE_TEST_SUITE_P(Errors, LoadErrorClassification,
    ::testing::Values(ClassifyCase { "cancelled", LoadError::Cancelled, LoadFailure::Cancelled },
        ClassifyCase { "policy_refused", LoadError::PolicyRefused, LoadFailure::Cancelled },
        ClassifyCase { "certificate_rejected", LoadError::CertificateRejected, LoadFailure::Certificate },
        // A server that restarts or sheds load closes the connection mid-handshake.
        ClassifyCase { "tls_handshake_cut", LoadError::TlsHandshakeCut, LoadFailure::Network },
        ClassifyCase { "tls_failed", LoadError::TlsFailed, LoadFailure::Network },
        ClassifyCase { "offline", LoadError::Offline, LoadFailure::Network },
        ClassifyCase { "connection_refused", LoadError::ConnectionRefused, LoadFailure::Network },
        ClassifyCase { "host_not_found", LoadError::HostNotFound, LoadFailure::Network },
        ClassifyCase { "timed_out", LoadError::TimedOut, LoadFailure::Network },
        ClassifyCase { "connection_cut", LoadError::ConnectionCut, LoadFailure::Network },
        ClassifyCase { "network", LoadError::Network, LoadFailure::Network }),
    [](auto const& p) { return std::string(p.param.name); });

} // namespace
} // namespace qf
