#pragma once

// The single-instance name on Windows: a named mutex decides which process is the running
// instance, and a hidden window of that process, found by its class and title, receives hand-offs
// as WM_COPYDATA. The names are the identifier followed by "-sim" (mutex), "-sic" (window class)
// and "-siw" (window title), without any prefix, so the mutex lives in the objects of the current
// logon and other logons neither see nor disturb it. Windows releases the mutex of a process that
// ends, so a crashed instance never blocks the next start.

#include "toolkit/platform/instance_channel.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace qf::win32 {

// Appended to the identifier: the hand-off window's class and title.
inline constexpr std::string_view handoff_window_class_suffix = "-sic";
inline constexpr std::string_view handoff_window_title_suffix = "-siw";

// The two system calls that let a hand-off through and bring the running shell forward; tests
// watch them.
struct HandoffSystemCalls {
    // AllowSetForegroundWindow: the later start, which Windows lets take the foreground, passes that
    // right to the running shell's process before the hand-off, so that the shell's
    // SetForegroundWindow brings its window forward rather than flashing its taskbar button.
    std::function<BOOL(DWORD process)> allow_set_foreground_window { [](DWORD process) {
        return AllowSetForegroundWindow(process);
    } };
    // ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr): an elevated running shell
    // takes WM_COPYDATA from a start at a lower integrity level, which the system drops otherwise.
    std::function<BOOL(HWND window, UINT message)> allow_message { [](HWND window, UINT message) {
        return ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
    } };
};

class Win32InstanceChannel final : public InstanceChannel {
public:
    explicit Win32InstanceChannel(std::string identifier, HandoffSystemCalls calls = {});
    ~Win32InstanceChannel() override;

    // Creates the mutex with initial ownership. Taken when it already existed; the handle is then
    // kept open until the process ends, as every start that finds the name taken does. A mutex that
    // cannot be created for another reason makes this process the running instance all the same.
    [[nodiscard]] Result<InstanceClaim> claim() override;
    // Lets the hand-off window's process take the foreground, then sends the payload to that window
    // and waits for its window procedure until `deadline`. Unreachable when there is no such window
    // or the message could not be sent.
    [[nodiscard]] HandoverOutcome hand_over(
        std::string_view message, std::chrono::steady_clock::time_point deadline) override;
    // Creates the hand-off window on the calling thread, which must run the event loop: its window
    // procedure, and so `receiver`, run there while the loop dispatches messages. The window takes
    // WM_COPYDATA from processes of any integrity level.
    [[nodiscard]] Result<void> listen(HandoffReceiver) override;
    // Releases and closes the mutex, then destroys the hand-off window. The thread of listen().
    void release() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qf::win32
