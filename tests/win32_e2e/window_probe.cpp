// Test helper for the end-to-end start of the shell: reads or closes another process's top-level
// window, named by its handle in decimal, through window messages only, as the system would.
//
//   window_probe info HANDLE            prints one JSON object: title, class, visible, maximized,
//                                       minimized, the client area's size, the owning process and
//                                       whether it is the foreground window; exits 1 if there is
//                                       no such window
//   window_probe close HANDLE SECONDS   posts WM_CLOSE (the close button's message) and exits 0
//                                       once the window is gone, 1 if it is still there
// The output is UTF-8.

#include "toolkit/win32/wide.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// JSON string text: the names and titles read here need only quotes, backslashes and controls.
std::string quoted(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

char const* boolean(BOOL value)
{
    return value != FALSE ? "true" : "false";
}

int info(HWND window)
{
    if (IsWindow(window) == FALSE)
        return 1;
    wchar_t title[512] {};
    wchar_t window_class[256] {};
    GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    GetClassNameW(window, window_class, static_cast<int>(std::size(window_class)));
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT client {};
    GetClientRect(window, &client);
    std::printf("{\"title\": %s, \"class\": %s, \"visible\": %s, \"maximized\": %s, \"minimized\": %s, "
                "\"client\": [%ld, %ld], \"process\": %lu, \"foreground\": %s}\n",
        quoted(qf::win32::to_utf8(title)).c_str(), quoted(qf::win32::to_utf8(window_class)).c_str(),
        boolean(IsWindowVisible(window)), boolean(IsZoomed(window)), boolean(IsIconic(window)),
        client.right - client.left, client.bottom - client.top, static_cast<unsigned long>(process),
        boolean(GetForegroundWindow() == window));
    return 0;
}

int close(HWND window, double seconds)
{
    if (IsWindow(window) == FALSE || PostMessageW(window, WM_CLOSE, 0, 0) == FALSE)
        return 1;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (IsWindow(window) != FALSE) {
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    auto* window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    std::string const verb = argv[1];
    if (verb == "info")
        return info(window);
    if (verb == "close" && argc == 4)
        return close(window, std::atof(argv[3]));
    return 2;
}
