#include "toolkit/navigation_guard.h"

#include "toolkit/pages.h"

namespace qf {

namespace {

constexpr std::string_view splash_path = "/splash.html";
// The shell's page for a load that failed (toolkit/error_page.h).
constexpr std::string_view error_path = "/error.html";
constexpr std::string_view https_scheme = "https";
constexpr std::string_view document_destination = "document";

bool is_window_local_page(url::Url const& target)
{
    if ((target.path() != splash_path && target.path() != error_path) || !target.has_host())
        return false;
    auto const scheme = target.scheme();
    auto const host = target.host();
    return (scheme == local_asset_scheme && host == local_asset_host)
        || (scheme == https_scheme && host == local_asset_https_host);
}

bool is_app_host(url::Url const& target, std::string_view app_host)
{
    if (target.scheme() != https_scheme || !target.has_host() || app_host.empty())
        return false;
    auto const host = target.host();
    if (host == app_host)
        return true;
    // A subdomain at any depth: the host ends with "." followed by the app host.
    return host.size() > app_host.size() && host.ends_with(app_host) && host[host.size() - app_host.size() - 1] == '.';
}

// Documents made in the page process itself, with no request to the network: the window refuses
// them when they would be shown, since refusing a blob: at its request breaks the app's blob
// downloads.
bool is_local_document_scheme(std::string_view scheme)
{
    return scheme == "blob" || scheme == "data" || scheme == "about";
}

bool is_top_level_document(OutgoingRequest const& request)
{
    if (request.fetch_dest)
        return *request.fetch_dest == document_destination;
    // The page address names the target when the top-level load starts and the previous step
    // during a redirect.
    std::string_view const step = request.redirected_from ? *request.redirected_from : request.target;
    return !request.page_address.empty() && step == request.page_address;
}

std::optional<std::string_view> scheme_of(std::string_view target, std::optional<url::Url>& parsed)
{
    parsed = url::Url::parse(target);
    if (!parsed)
        return std::nullopt;
    return parsed->scheme();
}

} // namespace

bool is_window_address(url::Url const& target, std::string_view app_host)
{
    return is_window_local_page(target) || is_app_host(target, app_host);
}

RequestVerdict guard_request(OutgoingRequest const& request, std::string_view app_host)
{
    // The cheap test first: most requests of a page are its subresources.
    if (!is_top_level_document(request))
        return RequestVerdict::Send;
    auto const target = url::Url::parse(request.target);
    if (!target)
        return RequestVerdict::Send;
    // A local document that the page itself opens is the window's to refuse once it would be
    // shown (a blob the app saves goes on as a download). A redirect step to one is nothing the
    // page made: it would unload the app for a document that fetches nothing.
    if (is_local_document_scheme(target->scheme()))
        return request.redirected_from ? RequestVerdict::Refuse : RequestVerdict::Send;
    return is_window_address(*target, app_host) ? RequestVerdict::Send : RequestVerdict::Refuse;
}

bool is_refused_local_navigation(std::string_view target)
{
    std::optional<url::Url> parsed;
    return scheme_of(target, parsed) == "about" && parsed->path() != "srcdoc";
}

bool is_refused_local_response(std::string_view target)
{
    std::optional<url::Url> parsed;
    auto const scheme = scheme_of(target, parsed);
    return scheme && is_local_document_scheme(*scheme);
}

} // namespace qf
