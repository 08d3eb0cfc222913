/*
 * Fetches the system's text for an error code, trims its end and converts it to UTF-8, falling
 * back to the bare number.
 */
#include "toolkit/win32/system_error.h"

#include "toolkit/win32/wide.h"

#include <windows.h>

namespace qf::win32 {

std::string system_reason(unsigned long code)
{
    wchar_t* text = nullptr;
    DWORD const length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // On failure text is still null, which gives an empty message here and is harmless to
    // LocalFree.
    std::wstring message(text != nullptr ? std::wstring_view(text, length) : std::wstring_view());
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty())
        return "error " + std::to_string(code);
    return to_utf8(message);
}

} // namespace qf::win32
