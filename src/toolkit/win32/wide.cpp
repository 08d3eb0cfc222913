/*
 * Converts text in two passes: the first call measures, the second fills a string of exactly that
 * size.
 */
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <climits>

namespace qf::win32 {

// Empty input and input too long for the API's int length both give an empty string, as does a
// failed measurement.
std::wstring to_wide(std::string_view utf8)
{
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    auto const length = static_cast<int>(utf8.size());
    int const size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
    return out;
}

// The explicit length keeps a terminating zero out of the result.
std::string to_utf8(std::wstring_view utf16)
{
    if (utf16.empty() || utf16.size() > INT_MAX)
        return {};
    auto const length = static_cast<int>(utf16.size());
    int const size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace qf::win32
