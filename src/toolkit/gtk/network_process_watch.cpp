#include "toolkit/gtk/network_process_watch.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace qf::gtk {

namespace {

// The kernel keeps the first 15 bytes of the executable's name.
constexpr std::string_view network_process_name = "WebKitNetworkPr";

struct ProcessStatus {
    pid_t parent { 0 };
    char state { '?' };
};

std::optional<ProcessStatus> read_status(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so parse after the
    // last ')'.
    auto const close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size())
        return std::nullopt;
    ProcessStatus status;
    status.state = line[close + 2];
    auto const rest = std::string_view(line).substr(close + 4);
    std::from_chars(rest.data(), rest.data() + rest.size(), status.parent);
    return status;
}

std::string read_name(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

bool has_ended(pid_t process)
{
    auto status = read_status(process);
    return !status || status->state == 'Z' || status->state == 'X';
}

} // namespace

NetworkProcessWatch::NetworkProcessWatch()
{
    std::error_code error;
    pid_t const self = getpid();
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        pid_t process = 0;
        auto const name = entry.path().filename().string();
        auto [end, code] = std::from_chars(name.data(), name.data() + name.size(), process);
        if (code != std::errc {} || end != name.data() + name.size())
            continue;
        auto status = read_status(process);
        if (status && status->parent == self && status->state != 'Z' && status->state != 'X'
            && read_name(process).starts_with(network_process_name))
            m_processes.push_back(process);
    }
}

bool NetworkProcessWatch::wait_until_ended(std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::ranges::all_of(m_processes, has_ended))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Lets the engine's own watchers see the child's end; a short sleep keeps the wait from
        // spinning when nothing is pending.
        while (g_main_context_iteration(nullptr, FALSE)) { }
        g_usleep(5000);
    }
}

// How often the next network process is looked for after a death; the shell's own renewal at the
// death makes the engine start it at once.
constexpr guint relaunch_poll_ms = 250;

NetworkProcessDeaths::NetworkProcessDeaths(std::function<void()> renew)
    : m_renew(std::move(renew))
{
}

NetworkProcessDeaths::~NetworkProcessDeaths()
{
    stop_watching();
    if (m_poll)
        g_source_remove(m_poll);
}

void NetworkProcessDeaths::stop_watching()
{
    for (auto const& watched : m_watched) {
        g_source_remove(watched.source);
        close(watched.pidfd);
    }
    m_watched.clear();
}

void NetworkProcessDeaths::watch()
{
    NetworkProcessWatch const found;
    for (pid_t process : found.processes()) {
        if (std::ranges::any_of(m_watched, [process](auto const& w) { return w.process == process; }))
            continue;
        // A descriptor of the process itself: unlike its number, it can never name another
        // process, and it becomes readable when the process ends.
        int const pidfd = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
        if (pidfd < 0)
            continue;
        auto const source = g_unix_fd_add(
            pidfd, G_IO_IN,
            +[](gint fd, GIOCondition, gpointer self) -> gboolean {
                static_cast<NetworkProcessDeaths*>(self)->on_ended(fd);
                return G_SOURCE_REMOVE;
            },
            this);
        m_watched.push_back({ process, pidfd, source });
    }
    if (!m_watched.empty()) {
        // A poll running ends itself once it sees this.
        if (std::exchange(m_after_death, false))
            m_renew();
        return;
    }
    if (!m_poll) {
        m_poll = g_timeout_add(
            relaunch_poll_ms,
            +[](gpointer self) -> gboolean {
                auto* deaths = static_cast<NetworkProcessDeaths*>(self);
                deaths->watch();
                if (deaths->m_watched.empty())
                    return G_SOURCE_CONTINUE;
                deaths->m_poll = 0;
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void NetworkProcessDeaths::on_ended(int pidfd)
{
    // The source ends itself after this call.
    auto const ended = std::ranges::find_if(m_watched, [pidfd](auto const& w) { return w.pidfd == pidfd; });
    if (ended != m_watched.end()) {
        close(ended->pidfd);
        m_watched.erase(ended);
    }
    m_after_death = true;
    m_renew();
    watch();
}

} // namespace qf::gtk
