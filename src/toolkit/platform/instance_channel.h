#pragma once

// How the single-instance service reaches the system: a per-user name that one process at a time
// can hold, and a way for later processes to send that process one message. A backend implements
// it (on Linux a lock file and a Unix-domain socket in a private per-user folder).

#include "toolkit/result.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qf {

// Appended to the application identifier: the name of the per-user instance object (on Linux the
// socket, on Windows the mutex). Processes of different builds must agree on it.
inline constexpr std::string_view instance_name_suffix = "-sim";

enum class InstanceClaim : unsigned char { Primary, Taken };

enum class HandoverOutcome : unsigned char {
    Delivered, // the running instance has handled the message
    Sent, // the whole message was taken, but no answer came before the deadline
    Unreachable, // nothing took the message; a later attempt may succeed
};

// One hand-off as the running instance receives it.
struct ReceivedHandoff {
    // Up to and including the first NUL, then the trailer's whole records when the sender gave
    // any (toolkit/handoff_message.h).
    std::string payload;
    // Tells the sender that the hand-off was handled. Any thread, at most once, never blocks.
    // Dropping it uncalled tells the sender that nothing was handled.
    std::function<void()> acknowledge;
};

using HandoffReceiver = std::function<void(ReceivedHandoff)>;

class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;

    // Tries, without waiting, to become the running instance of this user. Primary: this process
    // holds the name until release() or its end, and later processes can connect from now on
    // (their messages wait until listen()). Taken: another process holds it. An error means the
    // name cannot be used at all.
    [[nodiscard]] virtual Result<InstanceClaim> claim() = 0;

    // After Taken. Sends one whole message (mark and payload) to the holder and waits for its
    // answer until `deadline`.
    [[nodiscard]] virtual HandoverOutcome hand_over(
        std::string_view message, std::chrono::steady_clock::time_point deadline)
        = 0;

    // After Primary. Receives on a thread of the channel and never blocks the caller; `receiver`
    // runs on that thread for each message of a process of the same user that carries the mark
    // and a NUL within the size limit. Anything else is dropped.
    [[nodiscard]] virtual Result<void> listen(HandoffReceiver receiver) = 0;

    // Stops receiving, waits for the receiving thread, and gives up the name. Safe to call twice.
    virtual void release() = 0;
};

} // namespace qf
