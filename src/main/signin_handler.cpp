/*
 * Turns a deep-link payload into a navigation of the main window to the web app's callback page.
 * The subscribed handler posts each payload to the main thread, where signin_token extracts the
 * token, signin_callback_address builds the target, and the window is navigated and raised. A
 * payload without a usable token leaves the window untouched.
 */
#include "main/signin_handler.h"

#include "main/build_info.h"
#include "main/main_window_label.h"
#include "services/deep_link_service.h"
#include "toolkit/app.h"
#include "url/form_urlencoded.h"

#include <nlohmann/json.hpp>

namespace qf {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

} // namespace

std::optional<std::string> signin_token(std::string_view payload)
{
    // The JSON reader would skip a byte-order mark; the payload admits only white space around
    // the array.
    if (payload.starts_with(utf8_bom))
        return std::nullopt;
    // Without exceptions, malformed text yields a discarded value, which is not an array and so
    // fails the next test.
    auto const json = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!json.is_array())
        return std::nullopt;
    std::vector<url::Url> urls;
    urls.reserve(json.size());
    for (auto const& element : json) {
        if (!element.is_string())
            return std::nullopt;
        auto url = url::Url::parse(element.get_ref<std::string const&>());
        if (!url)
            return std::nullopt;
        urls.push_back(std::move(*url));
    }
    for (auto const& url : urls) {
        if (url.scheme() != signin_scheme)
            continue;
        auto const query = url.query();
        if (!query || query->empty())
            return std::nullopt;
        for (auto& [name, value] : url::form_urlencoded_parse(*query)) {
            // An empty value still counts as a token: "token=" returns an empty string, not
            // nullopt.
            if (name == signin_token_name)
                return std::move(value);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<url::Url> signin_callback_address(std::string_view app_address, std::string_view token)
{
    auto address = url::Url::parse(std::string(app_address) + std::string(signin_callback_path));
    if (!address)
        return std::nullopt;
    // Encoding keeps the token within its one pair: a&b=c becomes token=a%26b%3Dc.
    std::string const query
        = url::form_urlencoded_serialize({ { std::string(signin_token_name), std::string(token) } });
    address->set_query_raw(query);
    return address;
}

void perform_signin_callback(std::string_view payload, std::string_view app_address, Window* main_window)
{
    auto const token = signin_token(payload);
    if (!token || !main_window)
        return;
    if (auto const address = signin_callback_address(app_address, *token))
        ignore_failure(main_window->navigate(*address));
    // Reached even when the callback address did not parse, so the window still comes forward.
    ignore_failure(main_window->show());
    ignore_failure(main_window->set_focus());
}

void subscribe_signin_handler(App& app, DeepLinkService* service)
{
    if (!service)
        return;
    // The payload is only a view, so the posted task takes its own copy. The app is held by
    // reference and must outlive the subscription.
    service->subscribe([&app](std::string_view payload) {
        // The window belongs to the main thread; the event may come from any thread.
        ignore_failure(app.post([&app, text = std::string(payload)] {
            perform_signin_callback(text, build_info::app_url, app.window(main_window_label));
        }));
    });
}

} // namespace qf
