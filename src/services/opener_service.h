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

    [[nodiscard]] std::string_view name() const override;
    [[nodiscard]] std::vector<std::string> scripts() const override;
    // Worker thread. Each open waits for the desktop to take the request, never for the program.
    [[nodiscard]] std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const&) override;

    // Any thread; returns at once. Hands an address that a navigation of a window may not show to
    // its default program, unless the same address went out moments ago or pages are flooding
    // the desktop. The outcome is ignored.
    void open_externally(std::string target);

private:
    [[nodiscard]] Result<nlohmann::json> open_url(nlohmann::json const& args, OpenerScope const&);
    [[nodiscard]] Result<nlohmann::json> open_path(nlohmann::json const& args, OpenerScope const&);
    [[nodiscard]] Result<nlohmann::json> reveal_item_in_dir(nlohmann::json const& args);
    // Opens `target` (with `program` when named) and waits for the outcome of the launch.
    [[nodiscard]] Result<void> open_and_wait(std::string target, std::optional<std::string> program);

    std::shared_ptr<ExternalOpener> m_opener;
    OpenGuard m_guard;
    std::chrono::milliseconds m_open_timeout;
};

} // namespace qf
