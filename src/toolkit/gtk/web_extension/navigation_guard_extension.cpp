// The navigation guard: a web extension that the engine loads into each of its page processes.
// It sees every request of a page before it leaves the page process (the send-request signal),
// the first request of a load and each redirect step alike, and refuses those that
// guard_request refuses. The window's own navigation callback cannot do this: it runs in another
// process, after the request may already be on its way, and cannot tell a frame's navigation from
// the top-level page's.
//
// A refused request is not cancelled: cancelling the first request of a load makes the engine
// commit an empty page in place of the app. It is pointed at the window's refusal scheme instead,
// which fails the load and leaves the page on screen with its state; the network process refuses
// a redirect to such a scheme. The window hears of each refused request once and hands the address
// on.

#include "toolkit/build_stamp.h"
#include "toolkit/gtk/navigation_guard_protocol.h"
#include "toolkit/navigation_guard.h"

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace qf::gtk;

// Set once, when the extension is initialized, before any page exists.
std::string& app_host()
{
    static std::string host;
    return host;
}

std::optional<std::string_view> header(WebKitURIRequest* request, char const* name)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

std::string_view text(char const* value)
{
    return value ? std::string_view(value) : std::string_view();
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer)
{
    char const* target = webkit_uri_request_get_uri(request);
    if (!target)
        return FALSE;
    qf::OutgoingRequest const outgoing {
        .target = target,
        .fetch_dest = header(request, "Sec-Fetch-Dest"),
        .page_address = text(webkit_web_page_get_uri(page)),
        .redirected_from
        = redirected ? std::optional<std::string_view>(text(webkit_uri_response_get_uri(redirected))) : std::nullopt,
    };
    if (qf::guard_request(outgoing, app_host()) == qf::RequestVerdict::Send)
        return FALSE;
    // The message carries the original address; the request itself goes nowhere.
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(request_refused_message, g_variant_new("(sb)", target, redirected != nullptr)), nullptr,
        nullptr, nullptr);
    g_autofree char* escaped = g_uri_escape_string(target, nullptr, FALSE);
    g_autofree char* sink = g_strconcat(refused_scheme, ":", escaped, nullptr);
    webkit_uri_request_set_uri(request, sink);
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(guard_ready_message, g_variant_new("(s)", qf::build_stamp)), nullptr, nullptr, nullptr);
}

} // namespace

extern "C" [[gnu::visibility("default")]] void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant const* data)
{
    auto* init = const_cast<GVariant*>(data);
    if (!init || !g_variant_is_of_type(init, G_VARIANT_TYPE(guard_init_format)))
        return; // never announced: the window then loads nothing from the network
    char const* stamp = nullptr;
    char const* host = nullptr;
    g_variant_get(init, "(&s&s)", &stamp, &host);
    // A guard from another build may apply another rule: it stays silent, and the window loads
    // nothing from the network.
    if (std::string_view(stamp) != qf::build_stamp)
        return;
    app_host() = host;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
