// A stand-in for Microsoft's WebView2 bootstrapper in the installer's tests: it writes its command
// line, as UTF-8, to the file named by QF_STANDIN_LOG (Wine hands the test's environment through),
// and records a runtime version under the user's EdgeUpdate client key, as the real one's per-user
// install does, so that a later setup finds the runtime.

#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t log[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QF_STANDIN_LOG", log, MAX_PATH) == 0)
        return 10;
    wchar_t const* line = GetCommandLineW();
    int const bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    char* text = new char[static_cast<size_t>(bytes)];
    WideCharToMultiByte(CP_UTF8, 0, line, -1, text, bytes, nullptr, nullptr);
    FILE* out = _wfopen(log, L"ab");
    if (!out)
        return 11;
    std::fprintf(out, "%s\n", text);
    std::fclose(out);
    delete[] text;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
            L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0, nullptr, 0,
            KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return 12;
    wchar_t const version[] = L"120.0.2210.91";
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<BYTE const*>(version), sizeof version);
    RegCloseKey(key);
    return 0;
}
