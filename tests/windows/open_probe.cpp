// Test helper for the Windows end-to-end tests: opens one address or file through the shell's own
// external opener, as a page's open request ends up doing, and reports the outcome.
//
//   open_probe TARGET   exits 0 once the opener reports success, 1 with the error on stderr

#include "toolkit/win32/shell_external_opener.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <cstdio>
#include <future>
#include <shellapi.h>

int main()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 2) {
        std::fputs("usage: open_probe TARGET\n", stderr);
        return 2;
    }
    std::string const target = qf::win32::to_utf8(args[1]);
    LocalFree(args);
    auto opener = qf::win32::make_shell_external_opener();
    std::promise<qf::Result<void>> outcome;
    opener->open(target, [&](qf::Result<void> result) { outcome.set_value(std::move(result)); });
    auto const result = outcome.get_future().get();
    if (!result) {
        std::fprintf(stderr, "open failed: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
