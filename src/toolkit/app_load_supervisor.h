#pragma once

// Keeps the main window from ever being dead or showing the engine's own error page while it
// brings up the web app. It follows one thing: the app's page in the main window, from the moment
// the splash asks for it until it has painted, and the web content process behind it afterwards.
//
// - The app cannot be reached (no network, name not found, refused, reset, no answer): the splash
//   stays and the app is asked for again after the waits of RetryBackoff, at once when the network
//   comes back. After 10 s without the app, the splash says that the app cannot be reached and
//   that the shell keeps trying. The engine has no time limit of its own (a server that accepts
//   and never answers holds a load for minutes), so an attempt that has not committed after 30 s
//   is stopped and counts as a failure.
// - The app's certificate is not trusted: never tried again by itself and never let through; the
//   splash says that the connection is not secure, and only the user's "Try again" asks again.
// - The web content process dies once the app is under way: the page is loaded again, unless
//   CrashLoopGuard says that it keeps dying; then the splash says that the page stopped, and only
//   the user's "Reload" loads it again.
// - The web content process dies before the app is asked for (the splash's page, in the first
//   moments): the engine started, so the splash is loaded again under the same guard. Only an
//   engine that keeps dying before the app could even be asked for is unusable.
//
// - The app has committed but its paint is never reported (a page that paints nothing the engine
//   counts, a report that got lost): the splash goes 8 s after the commit anyway, so it can never
//   cover a working app for good.
//
// The backend reports what happens and carries out the returned steps; after each call it arms
// one timer for wake_at(), so a wait costs no polling. The time is passed in. Main thread only.

#include "toolkit/crash_loop_guard.h"
#include "toolkit/retry_backoff.h"

#include <chrono>
#include <optional>

namespace qf {

// Why a top-level load of the app failed, as the backend classifies the engine's error.
enum class LoadFailure : unsigned char {
    Network, // no network, name not found, refused, reset, timed out: tried again
    Certificate, // the server's certificate is not trusted: never tried again by itself
    Cancelled, // stopped by the shell or replaced by another navigation: nothing to do
};

// What the engine said about a failed top-level load. The backend maps its engine's error codes
// to these; which of them are worth another try is decided here, once for every backend.
enum class LoadError : unsigned char {
    Cancelled, // stopped by the shell or replaced by another navigation
    PolicyRefused, // the navigation decision refused the target
    CertificateRejected, // the server's certificate failed verification
    // The connection ended during the TLS handshake or spoke no TLS: a server that restarts,
    // sheds load or has its connection cut, not a statement about its certificate.
    TlsHandshakeCut,
    TlsFailed, // any other TLS failure of the connection (no common protocol, a broken record)
    Offline, // no network to reach the server over
    ConnectionRefused, // nothing listens at the server's address
    HostNotFound, // the server's name does not resolve
    TimedOut, // the server did not answer in time
    ConnectionCut, // the connection was reset or closed before the response was complete
    Network, // any other failure of the connection, or one the engine does not name
};

// Only a certificate that failed verification is a certificate failure: everything the network
// did to the connection, TLS handshake included, is tried again.
[[nodiscard]] LoadFailure classify(LoadError);

// What the splash says beside its usual look.
enum class LoadStatus : unsigned char {
    None,
    Unreachable, // the app cannot be reached; the shell keeps trying; "Try again"
    Insecure, // the connection is not secure; "Try again"
    Stopped, // the page stopped unexpectedly; "Reload"
};

// What the backend does after a call, in this order. Everything false: nothing to do.
struct LoadSteps {
    bool stop_loading {}; // abandon the pending load; the cancellation it reports is ignored
    bool navigate_app {}; // ask for the app address in the app's web view
    bool reload {}; // load again the page the app's web view showed
    bool show_splash {}; // put the splash back over the app
    bool remove_splash {}; // the app has painted: take the splash away and focus the app
    // The web process kept dying before the app was asked for: the engine cannot run here (the
    // backend says so and ends).
    bool runtime_unusable {};
    std::optional<LoadStatus> status; // the splash's new status, when it changes
    friend bool operator==(LoadSteps const&, LoadSteps const&) = default;
};

class AppLoadSupervisor {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration status_delay = std::chrono::seconds(10);
    static constexpr Clock::duration attempt_limit = std::chrono::seconds(30);
    static constexpr Clock::duration paint_limit = std::chrono::seconds(8);

    enum class State : unsigned char {
        Splash, // the app has not been asked for yet
        Requesting, // a load of the app is under way and has not committed
        WaitingRetry, // the last attempt failed; the next one waits for RetryBackoff
        Committed, // the app's page has committed and not painted yet
        AppShown, // the app has painted; the splash is gone
        Insecure, // the certificate was refused; waiting for the user
        Stopped, // the page kept crashing; waiting for the user
    };

    // The splash finished and the page-load hook asked for the app.
    [[nodiscard]] LoadSteps app_requested(Clock::time_point now);
    // A top-level load in the app's web view failed.
    [[nodiscard]] LoadSteps load_failed(LoadFailure, Clock::time_point now);
    // A top-level load in the app's web view committed: the app answered.
    [[nodiscard]] LoadSteps committed(Clock::time_point now);
    // The app's page painted its first content (or finished loading and drew a frame).
    [[nodiscard]] LoadSteps painted(Clock::time_point now);
    // The timer armed for wake_at() fired (early or late is harmless).
    [[nodiscard]] LoadSteps timer_fired(Clock::time_point now);
    // The network monitor reported whether a network is available.
    [[nodiscard]] LoadSteps network_changed(bool available, Clock::time_point now);
    // The user pressed the splash's "Try again" or "Reload".
    [[nodiscard]] LoadSteps user_retry(Clock::time_point now);
    // The web content process behind the app's web view died (a crash or the memory limit; not
    // one the shell ended itself), at any time after the window's views were made. The backend
    // puts the splash's own page back whenever the splash is up.
    [[nodiscard]] LoadSteps web_process_gone(Clock::time_point now);

    // When timer_fired() is next needed; nothing while no deadline is pending.
    [[nodiscard]] std::optional<Clock::time_point> wake_at() const;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] LoadStatus status() const { return m_status; }

private:
    bool is_trying() const { return m_state == State::Requesting || m_state == State::WaitingRetry; }
    void start_attempt(Clock::time_point now, LoadSteps&);
    void network_failure(Clock::time_point now, LoadSteps&);
    void update_status(Clock::time_point now, LoadSteps&);
    void set_status(LoadStatus, LoadSteps&);

    State m_state { State::Splash };
    LoadStatus m_status { LoadStatus::None };
    Clock::time_point m_first_request {}; // since when the app has been missing
    Clock::time_point m_attempt_started {};
    Clock::time_point m_committed_at {};
    bool m_app_shown_once { false }; // the app's web view has a page of the app to reload
    RetryBackoff m_backoff;
    CrashLoopGuard m_crashes;
};

} // namespace qf
