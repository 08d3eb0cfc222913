/*
 * Hands out the address and host fixed in the build, and derives the origin by parsing that
 * address on each call, keeping no parsed copy.
 */
#include "main/app_address.h"

#include "main/build_info.h"

namespace qf {

std::string_view app_address()
{
    return build_info::app_url;
}

std::string_view app_host()
{
    return build_info::app_host;
}

std::optional<url::Url> parse_app_address(std::string_view address)
{
    return url::Url::parse(address);
}

std::string app_origin()
{
    auto const address = parse_app_address();
    return address ? address->origin() : std::string {};
}

} // namespace qf
