#include "toolkit/win32/webview2_runtime.h"

#include "toolkit/win32/host_strings.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <WebView2.h>
#include <cstdio>

namespace qf::win32 {

Result<std::string> installed_runtime_version()
{
    LPWSTR version = nullptr;
    // No browser folder of our own: the variable, if the user set one, is honoured by the loader.
    HRESULT const result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    if (FAILED(result) || version == nullptr) {
        if (version != nullptr)
            CoTaskMemFree(version);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        return make_error(std::string(runtime_missing_error) + " (" + code + ")");
    }
    std::string text = to_utf8(version);
    CoTaskMemFree(version);
    return text;
}

} // namespace qf::win32
