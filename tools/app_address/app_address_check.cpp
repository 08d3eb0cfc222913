#include "app_address_check.h"

#include "url/url.h"

#include <algorithm>
#include <array>

namespace qf::tools {

namespace {

// Hosts on which a test or demo server may listen on an unprivileged port.
constexpr std::array<std::string_view, 3> loopback_hosts { "localhost", "127.0.0.1", "[::1]" };

AppAddressRefused refused(std::string reason)
{
    return { std::move(reason) };
}

} // namespace

std::variant<AppHost, AppAddressRefused> check_app_address(std::string_view address)
{
    auto const parsed = url::Url::parse(address);
    if (!parsed)
        return refused("it does not parse as a URL");
    if (parsed->scheme() != "https")
        return refused("its scheme is not https");
    if (parsed->host().empty())
        return refused("it has no host");
    if (!parsed->username().empty() || !parsed->password().empty())
        return refused("it carries user information");
    if (parsed->path() != "/" || parsed->query() || parsed->fragment())
        return refused("it has a path, query or fragment; give scheme and host only");
    // The parser keeps a trailing dot, but the window compares hosts byte for byte: the app's own
    // pages, served under the dotless name, would be refused.
    if (parsed->host().ends_with('.'))
        return refused("its host ends with a dot");
    if (parsed->port() && std::ranges::find(loopback_hosts, parsed->host()) == loopback_hosts.end())
        return refused("a port is accepted only on localhost, 127.0.0.1 or [::1]");
    auto const canonical = "https://" + std::string(parsed->host_and_port());
    if (address != canonical)
        return refused("it is not written in canonical form; write it as " + canonical);
    return AppHost { std::string(parsed->host()) };
}

} // namespace qf::tools
