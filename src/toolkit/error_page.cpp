/*
 * Turns a failed page load into the address of a local page that explains it. The load error first
 * selects fixed wording, or nothing, and nothing ends the work before any address is built.
 * Otherwise the wording and the permitted actions travel as query pairs after the page's origin
 * and path. The recognising check compares against those same constants, so both sides must change
 * together.
 */
#include "toolkit/error_page.h"

#include "toolkit/pages.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace qf {

std::optional<ErrorPageText> error_page_text(LoadError error)
{
    switch (error) {
    case LoadError::Cancelled:
    case LoadError::PolicyRefused:
        return std::nullopt;
    case LoadError::Offline:
        return ErrorPageText { "offline", "You\u2019re offline",
            "Quillfen needs a network connection. It tries again when the network is back." };
    case LoadError::ConnectionRefused:
        return ErrorPageText { "refused", "Quillfen can\u2019t be reached",
            "The server refused the connection. It may be restarting." };
    case LoadError::HostNotFound:
        return ErrorPageText { "not-found", "Quillfen\u2019s server can\u2019t be found",
            "Its address could not be looked up. Check your network connection." };
    case LoadError::TimedOut:
        return ErrorPageText { "timed-out", "Quillfen took too long to answer", "The server did not answer in time." };
    case LoadError::ConnectionCut:
    case LoadError::TlsHandshakeCut:
        return ErrorPageText { "cut", "The connection was interrupted",
            "The server ended the connection before the page had loaded." };
    case LoadError::CertificateRejected:
        return ErrorPageText { "certificate", "This connection is not secure",
            "The server\u2019s certificate is not trusted, so the page was not opened and nothing was sent." };
    case LoadError::TlsFailed:
        return ErrorPageText { "secure-connection", "A secure connection could not be made",
            "The server and Quillfen could not agree on a secure connection." };
    // Leaves the switch for the general text below, which also answers a value that matches no
    // case.
    case LoadError::Network:
        break;
    }
    return ErrorPageText { "network", "The page could not be loaded", "Something went wrong with the connection." };
}

std::optional<std::string> error_page_address(
    LoadError error, std::string_view failed, std::string_view app_origin, bool can_go_back)
{
    auto const text = error_page_text(error);
    if (!text)
        return std::nullopt;
    url::NameValueList query { { "kind", std::string(text->kind) }, { "heading", std::string(text->heading) },
        { "detail", std::string(text->detail) } };
    // A failed address that does not parse, or an empty app origin, still gets the page, just
    // without "retry". The pair carries the parsed address as serialized, not the raw text.
    auto const target = url::Url::parse(failed);
    if (target && !app_origin.empty() && target->origin() == app_origin)
        query.emplace_back("retry", target->href());
    if (can_go_back)
        query.emplace_back("back", "1");
    std::string out(local_asset_origin);
    out += error_page_path;
    out += '?';
    // Encoding keeps "&" or "=" inside the retry address from splitting the query: an offline
    // failure starts "kind=offline&heading=You%E2%80%99re+offline".
    out += url::form_urlencoded_serialize(query);
    return out;
}

bool is_error_page(std::string_view address)
{
    // The path excludes the query, so "/error.html?kind=cut" matches whatever its pairs say;
    // unparsable text gives false.
    auto const page = url::Url::parse(address);
    return page && page->scheme() == local_asset_scheme && page->host() == local_asset_host
        && page->path() == error_page_path;
}

} // namespace qf
