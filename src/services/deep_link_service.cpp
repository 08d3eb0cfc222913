/*
 * Takes deep links from launch arguments, keeps the latest one, delivers it as an event and
 * answers the commands for reading links and registering schemes. start() loads the configured
 * schemes and feeds the app's own arguments to intake(), which hand-offs call later. Payloads that
 * arrive before the first subscriber are queued and replayed by subscribe(). One mutex guards the
 * latest link; the other guards the queue and the subscriber flag, and keeps intake's emission and
 * a subscription from overlapping.
 */
#include "services/deep_link_service.h"

#include "toolkit/app.h"
#include "url/infra.h"

#include <utility>

namespace qf {

namespace {

Result<std::string> scheme_argument(nlohmann::json const& args, std::string_view command)
{
    auto const it = args.find(deep_link_protocol_argument);
    if (it == args.end() || !it->is_string()) {
        return make_error("invalid args `" + std::string(deep_link_protocol_argument) + "` for command `"
            + std::string(command) + "`: expected a string");
    }
    auto const& name = it->get_ref<std::string const&>();
    // The name is quoted as ASCII-only JSON in the error, and the replace handler keeps dump()
    // from throwing on invalid UTF-8.
    if (!is_valid_scheme_name(name))
        return make_error("invalid URL scheme name: "
            + nlohmann::json(name).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    // Lower-cased so that the registrar sees one spelling: "Web+App" becomes "web+app".
    return url::ascii_lowercase(name);
}

} // namespace

bool is_valid_scheme_name(std::string_view name)
{
    // The first character must be a letter, while later ones may also be digits, plus, minus or
    // dot: "web+a1" passes, "1web" and an empty name fail.
    if (name.empty() || !url::is_ascii_alpha(name.front()))
        return false;
    for (char c : name) {
        if (!url::is_ascii_alpha(c) && !url::is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::vector<std::string> configured_schemes(std::optional<std::string_view> plugin_config)
{
    if (!plugin_config)
        return {};
    // Malformed JSON gives a discarded value, so it ends in an empty list like a missing or
    // mistyped key does.
    auto const config = nlohmann::json::parse(*plugin_config, nullptr, /*allow_exceptions=*/false);
    if (!config.is_object())
        return {};
    auto const desktop = config.find(deep_link_config_desktop);
    if (desktop == config.end() || !desktop->is_object())
        return {};
    auto const schemes = desktop->find(deep_link_config_schemes);
    if (schemes == desktop->end() || !schemes->is_array())
        return {};
    std::vector<std::string> result;
    // Entries that are not strings are skipped without dropping the rest: ["quillfen", 3] yields
    // one scheme.
    for (auto const& scheme : *schemes) {
        if (scheme.is_string())
            result.push_back(scheme.get<std::string>());
    }
    return result;
}

std::optional<url::Url> deep_link_from_args(std::span<std::string const> args, std::span<std::string const> schemes)
{
    // Exactly a program path and one URL are accepted; a launch with any further argument is not
    // taken for a deep link.
    if (schemes.empty() || args.size() != 2)
        return std::nullopt;
    auto url = url::Url::parse(args[1]);
    if (!url)
        return std::nullopt;
    for (auto const& scheme : schemes) {
        if (url->scheme() == scheme)
            return url;
    }
    return std::nullopt;
}

std::string deep_link_event_payload(url::Url const& url)
{
    return "[" + nlohmann::json(url.href()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]";
}

DeepLinkService::DeepLinkService(std::unique_ptr<SchemeRegistrar> registrar)
    : m_registrar(std::move(registrar))
{
}

Result<void> DeepLinkService::start(App& app)
{
    m_app = &app;
    // The schemes must be in place before the intake below, which accepts nothing while the list
    // is empty.
    if (auto const* config = app.bundle().config)
        m_schemes = configured_schemes(config->plugin_config(deep_link_service_name));
    intake(app.args());
    return {};
}

bool DeepLinkService::intake(std::span<std::string const> args)
{
    auto url = deep_link_from_args(args, m_schemes);
    if (!url)
        return false;
    auto const payload = deep_link_event_payload(*url);
    {
        // Held just for the assignment and released before delivery, so a handler that calls
        // current() does not meet this lock.
        std::scoped_lock lock(m_current_mutex);
        m_current = std::vector<url::Url> { std::move(*url) };
    }
    // Held over both queueing and emitting. Otherwise a subscriber could slip in between, receive
    // the payload from the queue and then again from the event.
    std::scoped_lock delivery(m_delivery_mutex);
    if (!m_has_subscriber)
        m_undelivered.push_back(payload);
    // Emitted even when queued, so other listeners to the event need not wait for a subscriber.
    if (m_app)
        ignore_failure(m_app->events().emit(deep_link_event, payload));
    return true;
}

void DeepLinkService::subscribe(DeepLinkHandler handler)
{
    // Before start() there is no app to listen on, and the handler is dropped without an error.
    if (!m_app || !handler)
        return;
    std::scoped_lock delivery(m_delivery_mutex);
    // The handler is passed on without a move because the replay below still calls it.
    m_app->events().listen(std::string(deep_link_event), handler);
    m_has_subscriber = true;
    // Emptying the queue here means each early payload is replayed once, in order of arrival, and
    // to the first subscriber only.
    auto const undelivered = std::exchange(m_undelivered, {});
    for (auto const& payload : undelivered)
        handler(payload);
}

std::optional<std::vector<std::string>> DeepLinkService::current() const
{
    std::scoped_lock lock(m_current_mutex);
    // No link so far is reported as nullopt, which get_current turns into JSON null.
    if (!m_current)
        return std::nullopt;
    std::vector<std::string> hrefs;
    for (auto const& url : *m_current)
        hrefs.push_back(url.href());
    return hrefs;
}

std::optional<Result<nlohmann::json>> DeepLinkService::call(
    std::string_view command, nlohmann::json const& args, CommandContext const&)
{
    if (command == deep_link_get_current_command) {
        auto links = current();
        if (!links)
            return nlohmann::json(nullptr);
        return nlohmann::json(*links);
    }
    bool const registration = command == deep_link_register_command || command == deep_link_unregister_command
        || command == deep_link_is_registered_command;
    // An unknown command gives nullopt, which is distinct from an error result.
    if (!registration)
        return std::nullopt;
    // The argument is checked before the registrar, so a bad name gets its own message even where
    // registration is unsupported.
    auto scheme = scheme_argument(args, command);
    if (!scheme)
        return std::unexpected(scheme.error());
    if (!m_registrar)
        return make_error("URL scheme registration is not supported on this system");
    if (command == deep_link_is_registered_command) {
        auto registered = m_registrar->is_registered(*scheme);
        if (!registered)
            return std::unexpected(registered.error());
        return nlohmann::json(*registered);
    }
    auto done = command == deep_link_register_command ? m_registrar->register_scheme(*scheme)
                                                      : m_registrar->unregister_scheme(*scheme);
    if (!done)
        return std::unexpected(done.error());
    return nlohmann::json(nullptr);
}

} // namespace qf
