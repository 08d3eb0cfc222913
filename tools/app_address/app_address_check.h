#pragma once

// The rule for the build's app address: an https origin written exactly the way the URL parser
// writes it back (scheme and host only, a port only on a loopback host). The text granted to the
// web app, the host the window keeps and the address the splash page hands over to are then one
// and the same.

#include <string>
#include <string_view>
#include <variant>

namespace qf::tools {

struct AppHost {
    std::string host; // the parsed host, as the URL parser serializes it ("[::1]" for IPv6)
};
struct AppAddressRefused {
    std::string reason; // one sentence fragment, e.g. "its host ends with a dot"
};

[[nodiscard]] std::variant<AppHost, AppAddressRefused> check_app_address(std::string_view address);

} // namespace qf::tools
