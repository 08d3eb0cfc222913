#pragma once

// Watches the web engine's network process, which writes the profile (cookies, local storage) to
// disk. When the shell lets go of its session the process flushes and ends on its own; the shell
// waits for that before it exits, so a quick quit never loses a sign-in.

#include <chrono>
#include <functional>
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

// Tells the shell when the engine's network process has died and when the engine has started the
// next one. The engine starts another by itself, but hands it nothing that the shell gave the one
// before through the context (the certificate allowed for the app host): the shell gives it
// again, at the death, which reaches the next process when the engine already knows of the death,
// and once the next process is seen, which covers the other order.
class NetworkProcessDeaths {
public:
    // Main thread. `renew` runs on the main loop at each death and at each start after one.
    explicit NetworkProcessDeaths(std::function<void()> renew);
    ~NetworkProcessDeaths();
    NetworkProcessDeaths(NetworkProcessDeaths const&) = delete;
    NetworkProcessDeaths& operator=(NetworkProcessDeaths const&) = delete;

    // Looks for the network process now, and on the main loop until one is found, then watches
    // it until it ends.
    void watch();

private:
    struct Watched {
        pid_t process;
        int pidfd;
        unsigned source;
    };
    void on_ended(int pidfd);
    void stop_watching();

    std::function<void()> m_renew;
    std::vector<Watched> m_watched;
    unsigned m_poll { 0 };
    bool m_after_death { false };
};

} // namespace qf::gtk
