#pragma once

// Opening addresses and files outside the shell on Windows: ShellExecuteExW with the default verb,
// which follows the user's default programs, and SHOpenFolderAndSelectItems to reveal files in
// Explorer. Which schemes may be opened at all is decided by the core before a request gets here.

#include "toolkit/platform/external_opener.h"

#include <memory>
#include <string>
#include <string_view>

namespace qf::win32 {

// Every launch runs on a thread of the opener's own (with COM initialised there, as the shell's
// calls need), so no caller waits for a program to start. Destroying it drops the requests still
// queued and waits for the one in progress.
[[nodiscard]] std::shared_ptr<ExternalOpener> make_shell_external_opener();

// `argument` quoted so that CommandLineToArgvW and the C runtime read it back as one argument.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

} // namespace qf::win32
