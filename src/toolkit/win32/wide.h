#pragma once

// UTF-8, the core's text, to and from UTF-16, the text of the Windows API.

#include <string>
#include <string_view>

namespace qf::win32 {

// Invalid sequences become U+FFFD in both directions.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view utf16);

} // namespace qf::win32
