#pragma once

// Owns the URL schemes of the shell at run time: finds a deep link among a command line's
// arguments, keeps the current one, and publishes each as the deep-link event. Deep links that
// arrive before any handler has subscribed are kept until one does.

#include "services/deep_link_names.h"
#include "toolkit/platform/scheme_registrar.h"
#include "toolkit/result.h"
#include "toolkit/service.h"
#include "url/url.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Receives the payload text of one deep-link event, on the thread that emits it.
using DeepLinkHandler = std::function<void(std::string_view payload)>;

class DeepLinkService final : public Service {
public:
    // Without a registrar the three registration commands fail.
    explicit DeepLinkService(std::unique_ptr<SchemeRegistrar>);

    [[nodiscard]] std::string_view name() const override { return deep_link_service_name; }
    // Reads the configured schemes and examines the process's own command line.
    [[nodiscard]] Result<void> start(App&) override;
    [[nodiscard]] std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const&) override;

    // Any thread, after start. Applies the intake rule to a command-line-shaped argument list
    // (program path first). When it holds, the URL becomes the current deep link and the event is
    // emitted. Returns whether a deep link was taken.
    bool intake(std::span<std::string const> args);

    // Any thread, after start. Subscribes the handler to the deep-link event for the life of the
    // process. Deep links taken while no handler was subscribed go to this handler first, in order,
    // each once. The handler must not call intake or subscribe.
    void subscribe(DeepLinkHandler);

    // Any thread. The current deep link as serialized URLs; nothing before the first one.
    [[nodiscard]] std::optional<std::vector<std::string>> current() const;
    [[nodiscard]] std::span<std::string const> schemes() const { return m_schemes; }

private:
    std::unique_ptr<SchemeRegistrar> m_registrar;
    App* m_app { nullptr };
    std::vector<std::string> m_schemes; // fixed in start

    mutable std::mutex m_current_mutex;
    std::optional<std::vector<url::Url>> m_current;

    // Serialises taking a deep link with subscribing, so that none is delivered twice or lost.
    std::mutex m_delivery_mutex;
    bool m_has_subscriber { false };
    std::vector<std::string> m_undelivered;
};

// The intake rule: exactly one argument after the program path, an absolute URL whose scheme
// equals one of the schemes byte for byte.
[[nodiscard]] std::optional<url::Url> deep_link_from_args(
    std::span<std::string const> args, std::span<std::string const> schemes);

// "[" + the URL's serialization as a JSON string + "]".
[[nodiscard]] std::string deep_link_event_payload(url::Url const&);

// The schemes of plugins["deep-link"].desktop.schemes; none when the entry is missing or malformed.
[[nodiscard]] std::vector<std::string> configured_schemes(std::optional<std::string_view> plugin_config);

// A URL scheme name: an ASCII letter, then ASCII letters, digits, "+", "-" or ".".
[[nodiscard]] bool is_valid_scheme_name(std::string_view);

} // namespace qf
