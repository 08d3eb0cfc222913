// Test helper for the Windows end-to-end tests: finds a top-level dialog of another process by its
// title and reads or closes it, as a person would, through window messages only.
//
//   dialog_probe text TITLE SECONDS   waits for the dialog, prints each child window on a line of
//                                     its own (class, tab, escaped text), exits 0; exits 1 if no
//                                     such dialog appears in time
//   dialog_probe ok TITLE             presses the dialog's OK button; exits 1 if there is no dialog
//   dialog_probe gone TITLE SECONDS   exits 0 once no such dialog exists, 1 if one is left
// The output is UTF-8.

#include "toolkit/win32/wide.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::wstring wide(char const* text)
{
    int const size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The dialog class of the system, which the task dialog uses too.
HWND find_dialog(std::wstring const& title)
{
    return FindWindowW(L"#32770", title.c_str());
}

HWND wait_for_dialog(std::wstring const& title, double seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (HWND dialog = find_dialog(title); dialog != nullptr && IsWindowVisible(dialog))
            return dialog;
        if (std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::wstring window_text(HWND window)
{
    // WM_GETTEXT works across processes; GetWindowText does not for other processes' controls.
    auto const length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    auto const copied
        = SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

// One line per child: its class, a tab, its text with backslash, CR and LF escaped as \\, \r, \n.
BOOL CALLBACK print_child(HWND child, LPARAM)
{
    wchar_t class_name[256] {};
    GetClassNameW(child, class_name, 256);
    std::string escaped;
    for (char c : qf::win32::to_utf8(window_text(child))) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    std::printf("%s\t%s\n", qf::win32::to_utf8(class_name).c_str(), escaped.c_str());
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string const command = argv[1];
    std::wstring const title = wide(argv[2]);
    double const seconds = argc > 3 ? std::atof(argv[3]) : 0;
    if (command == "text") {
        HWND dialog = wait_for_dialog(title, seconds);
        if (dialog == nullptr)
            return 1;
        EnumChildWindows(dialog, print_child, 0);
        std::fflush(stdout);
        return 0;
    }
    if (command == "ok") {
        HWND dialog = wait_for_dialog(title, seconds);
        if (dialog == nullptr)
            return 1;
        // What a click on OK sends its dialog.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return 0;
    }
    if (command == "gone") {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (find_dialog(title) != nullptr) {
            if (std::chrono::steady_clock::now() > deadline)
                return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    return 2;
}
