#include "toolkit/win32/runtime_dialog.h"

#include "toolkit/win32/host_strings.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

namespace qf::win32 {

namespace {

HRESULT CALLBACK on_dialog_notification(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR)
{
    if (notification == TDN_HYPERLINK_CLICKED) {
        // The only link is the download page; where it opens is the user's browser's business.
        auto const address = reinterpret_cast<wchar_t const*>(lparam);
        ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

} // namespace

std::wstring runtime_dialog_text()
{
    std::wstring const address(runtime_download_address);
    std::wstring text(runtime_dialog_first_line);
    text += L"\n\n";
    text += runtime_dialog_download_text;
    text += L"<a href=\"" + address + L"\">" + address + L"</a>";
    text += L"\n\n";
    text += runtime_dialog_last_line;
    text += L"\n";
    return text;
}

void show_runtime_missing_dialog()
{
    std::wstring const title(runtime_dialog_title);
    std::wstring const text = runtime_dialog_text();
    TASKDIALOGCONFIG config {};
    config.cbSize = sizeof(config);
    config.hwndParent = nullptr;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = on_dialog_notification;
    int button = 0;
    // The shell stops after this dialog whatever it returns, so a failure to show it is ignored.
    (void)TaskDialogIndirect(&config, &button, nullptr, nullptr);
}

} // namespace qf::win32
