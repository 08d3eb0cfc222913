// The composition root of the Windows shell: the Win32 backend. Everything of the system's comes
// from the backend record: the event loop with its WebView2 windows, toasts, folders, the
// single-instance channel, the scheme registrar and the external opener. A web runtime that cannot
// start, whether missing (after its dialog) or failing to create the web view, ends in the set-up's
// fatal stop.

#include "main/shell.h"
#include "toolkit/win32/wide.h"
#include "toolkit/win32/windows_backend.h"

#include <windows.h>

#include <cstdlib>
#include <shellapi.h>
#include <string>
#include <vector>

namespace {

// The command line as UTF-8, program path first: the C runtime's argv is in the ANSI code page.
std::vector<std::string> command_line()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(qf::win32::to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace

int main()
{
    // The event loop ends the process; Windows never returns here with a window left.
    std::exit(qf::run_shell(qf::win32::make_windows_backend, command_line()));
}
