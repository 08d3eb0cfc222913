#pragma once

// The opener service: opens addresses and files with the user's default programs, shows files in
// the file manager, and routes new-tab link clicks of every page to `open_url`.

#include "services/opener_guard.h"
#include "services/opener_scope.h"
#include "toolkit/platform/external_opener.h"
#include "toolkit/service.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qf {

class OpenerService final : public Service {
public:
    struct Options {
        OpenGuard::Limits limits {};
        // How long a command waits for the desktop to take an open request.
        std::chrono::milliseconds open_timeout { 10'000 };
    };

    // Without an opener (a build with no desktop backend) every open fails and nothing leaves.
    explicit OpenerService(std::shared_ptr<ExternalOpener>);
    OpenerService(std::shared_ptr<ExternalOpener>, Options);

    ~OpenerService() override;

    [[nodiscard]] std::string_view name() const override;
    [[nodiscard]] std::vector<std::string> scripts() const override;
    // Worker thread: reveal_item_in_dir, which the desktop takes at once.
    [[nodiscard]] std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const&) override;
    // open_url and open_path: they answer once the desktop has taken the request (never waiting
    // for the program), or with the time-out error, and hold no worker thread meanwhile.
    [[nodiscard]] bool answers_later(std::string_view command) const override;
    void call_later(
        std::string_view command, nlohmann::json const& args, CommandContext const&, CommandAnswer) override;

    // Any thread; returns at once. Hands an address that a navigation of a window may not show to
    // its default program, unless the same address went out moments ago or pages are flooding
    // the desktop; a user's gesture always opens (OpenGuard). The outcome is ignored.
    void open_externally(std::string target, NavigationInitiator = NavigationInitiator::Page);

private:
    struct OpenRequest {
        std::string target;
        std::optional<std::string> program;
    };
    class Deadlines;

    [[nodiscard]] Result<OpenRequest> check_open_url(nlohmann::json const& args, OpenerScope const&);
    [[nodiscard]] Result<OpenRequest> check_open_path(nlohmann::json const& args, OpenerScope const&);
    [[nodiscard]] Result<nlohmann::json> reveal_item_in_dir(nlohmann::json const& args);
    // Opens the target (with the program when named); `answer` gets the outcome of the launch.
    void start_open(OpenRequest, CommandAnswer answer);

    std::shared_ptr<ExternalOpener> m_opener;
    OpenGuard m_guard;
    std::chrono::milliseconds m_open_timeout;
    // Declared last: destroyed first, so no time-out fires into a service being taken apart.
    std::unique_ptr<Deadlines> m_deadlines;
};

} // namespace qf
