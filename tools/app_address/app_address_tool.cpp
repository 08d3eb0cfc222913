// Checks the build's app address and prints its host, for the configuration (AppAddress.cmake):
//
//   qf-app-address <address>
//
// On success the parsed host goes to stdout; otherwise the reason goes to stderr, exit status 1.

#include "app_address_check.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qf-app-address <address>\n";
        return 2;
    }
    std::string_view const address = argv[1];
    auto const checked = qf::tools::check_app_address(address);
    if (auto const* refused = std::get_if<qf::tools::AppAddressRefused>(&checked)) {
        std::cerr << "QUILLFEN_APP_URL must be an https origin (scheme and host only; a port only on "
                     "localhost, 127.0.0.1 or [::1]): '"
                  << address << "' is refused: " << refused->reason << '\n';
        return 1;
    }
    std::cout << std::get<qf::tools::AppHost>(checked).host;
    return 0;
}
