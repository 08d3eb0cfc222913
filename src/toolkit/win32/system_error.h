#pragma once

// The system's own text for a Win32 error code, for error messages that say why.

#include <string>

namespace qf::win32 {

// The message of FormatMessageW for `code` in UTF-8, without the trailing line break; "error N"
// when the system has no text for it. Any thread.
[[nodiscard]] std::string system_reason(unsigned long code);

} // namespace qf::win32
