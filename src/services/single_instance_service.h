#pragma once

// One running shell per user. The first process to claim the per-user name becomes the running
// instance and receives hand-offs; a later process sends its working directory and arguments to
// it and ends with status 0 before any other service, the window system or a window is touched.

#include "services/single_instance_names.h"
#include "toolkit/launch_activation.h"
#include "toolkit/platform/instance_channel.h"
#include "toolkit/service.h"

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Main thread of the running instance. Arguments program path first, as on a command line; the
// activation is the later process's launch (empty when it had none, or sent none).
using HandoffCallback = std::function<void(App&, std::vector<std::string> const& args,
    std::string const& working_directory, LaunchActivation const& activation)>;

struct SingleInstanceOptions {
    // How long a later process tries to reach a running instance that holds the name but does
    // not answer (it is starting or ending) before it starts on its own.
    std::chrono::milliseconds wait_limit { 3000 };
    // Ends a process whose hand-off went through. Never returns in the shell.
    std::function<void()> end_process;
    // The working directory sent with a hand-off; empty when unreadable or not UTF-8.
    std::function<std::string()> working_directory;
    // The launch forwarded with a hand-off; by default read from the environment.
    std::function<LaunchActivation()> activation;
};

class SingleInstanceService final : public Service {
public:
    // Without a channel every process runs on its own.
    SingleInstanceService(std::unique_ptr<InstanceChannel>, HandoffCallback, SingleInstanceOptions = {});
    ~SingleInstanceService() override;

    [[nodiscard]] std::string_view name() const override { return single_instance_service_name; }
    // Never fails: a process that can neither claim the name nor hand over runs on its own.
    [[nodiscard]] Result<void> start(App&) override;
    void on_exit(App&) override;

    // True once this process receives hand-offs.
    [[nodiscard]] bool is_running_instance() const { return m_running_instance; }

private:
    void become_running_instance(App&);

    std::unique_ptr<InstanceChannel> m_channel;
    HandoffCallback m_callback;
    SingleInstanceOptions m_options;
    bool m_running_instance { false };
};

// The process's current directory as UTF-8, or empty text.
[[nodiscard]] std::string current_working_directory();

// The message a later process sends: its working directory and whole command line when they fit
// in the size the running instance reads; otherwise the working directory and the program path
// alone (no argument at all, so none arrives cut short), and at worst an empty payload. Whatever
// is sent, the running shell comes forward and this process ends, and the launch's activation goes
// with each of them.
[[nodiscard]] std::string handoff_message_within_limit(
    std::string_view working_directory, std::span<std::string const> args, LaunchActivation const& activation = {});

} // namespace qf
