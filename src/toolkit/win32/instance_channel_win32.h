#pragma once

// The single-instance name on Windows: a named mutex decides which process is the running
// instance, and a hidden window of that process, found by its class and title, receives hand-offs
// as WM_COPYDATA. The names are the identifier followed by "-sim" (mutex), "-sic" (window class)
// and "-siw" (window title), without any prefix, so the mutex lives in the objects of the current
// logon and other logons neither see nor disturb it. Windows releases the mutex of a process that
// ends, so a crashed instance never blocks the next start.

#include "toolkit/platform/instance_channel.h"

#include <memory>
#include <string>

namespace qf::win32 {

// Appended to the identifier: the hand-off window's class and title.
inline constexpr std::string_view handoff_window_class_suffix = "-sic";
inline constexpr std::string_view handoff_window_title_suffix = "-siw";

class Win32InstanceChannel final : public InstanceChannel {
public:
    explicit Win32InstanceChannel(std::string identifier);
    ~Win32InstanceChannel() override;

    // Creates the mutex with initial ownership. Taken when it already existed; the handle is then
    // kept open until the process ends, as every start that finds the name taken does. A mutex that
    // cannot be created for another reason makes this process the running instance all the same.
    [[nodiscard]] Result<InstanceClaim> claim() override;
    // Sends the payload to the hand-off window and waits for its window procedure until
    // `deadline`. Unreachable when there is no such window or the message could not be sent.
    [[nodiscard]] HandoverOutcome hand_over(
        std::string_view message, std::chrono::steady_clock::time_point deadline) override;
    // Creates the hand-off window on the calling thread, which must run the event loop: its window
    // procedure, and so `receiver`, run there while the loop dispatches messages.
    [[nodiscard]] Result<void> listen(HandoffReceiver) override;
    // Releases and closes the mutex, then destroys the hand-off window. The thread of listen().
    void release() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qf::win32
