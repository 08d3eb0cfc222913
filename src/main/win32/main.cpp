// The composition root of the Windows shell: the Win32 backend. Everything of the system's comes
// from the backend record: the event loop with its WebView2 windows, toasts, folders, the
// single-instance channel, the scheme registrar and the external opener. A web runtime that cannot
// start, whether missing (after its dialog) or failing to create the web view, ends in the set-up's
// fatal stop.
//
// Before anything else the main thread enters a single-threaded COM apartment, which the WebView2
// runtime requires of the thread that creates it (and which the shell's windows and shell calls
// want), and the process takes the identifier as its application user model id, so that its
// window groups and pins with the Start-menu shortcut, its toasts come from that shortcut, and the
// web view's root window takes the same id.

#include "main/fatal.h"
#include "main/shell.h"
#include "toolkit/config.h"
#include "toolkit/win32/com_apartment.h"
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
    if (auto entered = qf::win32::enter_single_threaded_apartment(); !entered)
        qf::fatal_stop(entered.error().message);
    // Without its own id the process still runs, under one that the system makes up.
    qf::ignore_failure(qf::win32::set_application_user_model_id(qf::build_config().identifier));
    // The event loop ends the process; Windows never returns here with a window left.
    std::exit(qf::run_shell(qf::win32::make_windows_backend, command_line()));
}
