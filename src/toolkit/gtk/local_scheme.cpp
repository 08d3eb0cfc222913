/*
 * Answers requests for the local scheme from memory. The callback registered on the web context
 * turns a request's address into a page response, then hands it to the engine as a stream with
 * status and headers. The page table is borrowed through the callback's data pointer, so nothing
 * here frees it.
 */
#include "toolkit/gtk/local_scheme.h"

#include "toolkit/gtk/gobject_ptr.h"
#include "url/url.h"

#include <string>

namespace qf::gtk {

namespace {

PageResponse answer_for(EmbeddedPages const& pages, char const* uri)
{
    // A null or unparsable address ends in the same 404 as a foreign host, so the request is still
    // answered.
    auto url = uri ? url::Url::parse(uri) : std::nullopt;
    if (url && url->host() == local_asset_host)
        return lookup_page(pages, url->path());
    return PageResponse {
        .status = 404, .content_type = "text/plain", .headers = {}, .body = std::string(unknown_local_host_body)
    };
}

void finish(WebKitURISchemeRequest* request, PageResponse response)
{
    // Read before the move below, which leaves the response's body unspecified.
    auto const size = static_cast<gint64>(response.body.size());
    // On the heap because the engine may read the stream after this function returns; the bytes'
    // free function deletes it.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference, so the text lives as long as the stream needs it.
    g_bytes_unref(bytes);

    auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Set before the loop, so a Content-Type among the page's own headers replaces this one.
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    for (auto const& [name, value] : response.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

} // namespace

void register_local_scheme(WebKitWebContext* context, EmbeddedPages const& pages)
{
    std::string const scheme(local_asset_scheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto const& table = *static_cast<EmbeddedPages const*>(data);
            finish(request, answer_for(table, webkit_uri_scheme_request_get_uri(request)));
        },
        const_cast<EmbeddedPages*>(&pages), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace qf::gtk
