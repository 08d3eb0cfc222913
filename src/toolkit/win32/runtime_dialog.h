#pragma once

// The missing-runtime report: the one dialog of the shell on Windows.

#include <string>

namespace qf::win32 {

// The dialog's text, line by line, with the download link as task-dialog hyperlink markup.
[[nodiscard]] std::wstring runtime_dialog_text();

// Main thread. Shows the task dialog titled "Error" with the error icon and one OK button, owned by
// no window, and returns once the user has closed it (OK, Escape or the close button). A click on
// the link opens it in the user's browser. A dialog that cannot be shown returns at once.
void show_runtime_missing_dialog();

} // namespace qf::win32
