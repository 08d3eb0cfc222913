#pragma once

// Watches the web engine's network process, which writes the profile (cookies, local storage) to
// disk. When the shell lets go of its session the process flushes and ends on its own; the shell
// waits for that before it exits, so a quick quit never loses a sign-in.

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace qf::gtk {

class NetworkProcessWatch {
public:
    // Finds the network processes among this process's children.
    NetworkProcessWatch();

    // Main thread. Runs the default main context until every process found has ended or `limit`
    // has passed. Returns whether they all ended.
    bool wait_until_ended(std::chrono::milliseconds limit);

    [[nodiscard]] std::vector<pid_t> const& processes() const { return m_processes; }

private:
    std::vector<pid_t> m_processes;
};

} // namespace qf::gtk
