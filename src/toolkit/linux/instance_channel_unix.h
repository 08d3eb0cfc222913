#pragma once

// The single-instance name on Linux: a lock file decides which process is the running instance,
// and a Unix-domain socket beside it, bound only while the lock is held, receives hand-offs. Both
// live in a private per-user folder, so other users neither see nor disturb them. The lock dies
// with its process, so a crashed instance never blocks the next start; its left-over socket is
// replaced by the next holder.
//
// Needs no GTK or GLib, so a later process hands over without loading the window system.

#include "toolkit/platform/instance_channel.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace qf {

// Appended to the instance name: the lock file beside the socket.
inline constexpr std::string_view instance_lock_suffix = ".lock";

struct UnixInstanceChannelOptions {
    // Names the socket (identifier + "-sim") and the lock file (that + ".lock").
    std::string identifier;
    // Folder of both; empty resolves instance_folder(identifier).
    std::filesystem::path folder;
    // Only processes of this user may hand over.
    uid_t peer_uid { ::getuid() };
    // A connection that has not delivered a whole message by then is closed.
    std::chrono::milliseconds message_time_limit { 2000 };
    // Unfinished connections kept at once; a new one replaces the oldest.
    std::size_t connection_limit { 32 };
};

class UnixInstanceChannel final : public InstanceChannel {
public:
    explicit UnixInstanceChannel(UnixInstanceChannelOptions);
    ~UnixInstanceChannel() override;

    [[nodiscard]] Result<InstanceClaim> claim() override;
    [[nodiscard]] HandoverOutcome hand_over(
        std::string_view message, std::chrono::steady_clock::time_point deadline) override;
    [[nodiscard]] Result<void> listen(HandoffReceiver) override;
    void release() override;

private:
    struct Listener;

    [[nodiscard]] Result<void> resolve_paths();

    UnixInstanceChannelOptions m_options;
    std::filesystem::path m_socket_path;
    std::filesystem::path m_lock_path;
    int m_lock_fd { -1 };
    int m_listen_fd { -1 };
    std::unique_ptr<Listener> m_listener;
};

// $XDG_RUNTIME_DIR when it is a folder of this user that no one else may enter; otherwise
// /tmp/<identifier>-<uid>, created with mode 0700 and refused unless it is a real folder of this
// user that no one else may enter.
[[nodiscard]] Result<std::filesystem::path> instance_folder(std::string_view identifier);

} // namespace qf
