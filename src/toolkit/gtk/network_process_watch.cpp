#include "toolkit/gtk/network_process_watch.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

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
        if (status && status->parent == self && read_name(process).starts_with(network_process_name))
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

} // namespace qf::gtk
