/*
 * Supplies a web view's setup in three independent functions that share no state. The profile
 * folder and the environment options are inputs to creating the environment, so they come first;
 * the switches need a live controller and view, so they come last. The options travel as a COM
 * object: the shell writes the browser arguments through a setter, and the getters hand out copies
 * of the stored text.
 */
#include "toolkit/win32/webview2_settings.h"

#include <string>

namespace qf::win32 {

namespace {

// The options object is the caller's to implement; the SDK's own helper needs WRL's runtime
// classes, which mingw-w64 lacks. The runtime reads it once, while the environment is created.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    EnvironmentOptions()
        : ComObject(IID_ICoreWebView2EnvironmentOptions)
    {
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override
    {
        return out_text(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override
    {
        return in_text(value, m_arguments);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return out_text(m_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return in_text(value, m_language); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        return out_text(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override
    {
        return in_text(value, m_target_version);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (allow == nullptr)
            return E_POINTER;
        *allow = m_single_sign_on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override
    {
        m_single_sign_on = allow;
        return S_OK;
    }

private:
    // Private, so outside code can neither put the object on the stack nor delete it directly; its
    // life follows its COM references.
    ~EnvironmentOptions() override = default;

    // Gives the caller a copy of its own, so later changes to the member don't reach it. A null
    // copy is reported as out of memory.
    static HRESULT out_text(std::wstring const& text, LPWSTR* value)
    {
        if (value == nullptr)
            return E_POINTER;
        *value = co_text_copy(text);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Null is stored as empty text, because assigning a null pointer to a std::wstring is
    // undefined behaviour.
    static HRESULT in_text(LPCWSTR value, std::wstring& text)
    {
        text = value != nullptr ? value : L"";
        return S_OK;
    }

    std::wstring m_arguments;
    std::wstring m_language;
    // The runtime refuses to start when it is older than the SDK the shell was built with.
    std::wstring m_target_version { QUILLFEN_WEBVIEW2_TARGET_VERSION };
    BOOL m_single_sign_on { FALSE };
};

} // namespace

std::optional<std::filesystem::path> webview2_data_folder(
    Result<std::filesystem::path> const& local_app_data, std::string_view identifier)
{
    // The result is tested before it is dereferenced. An empty base would leave a relative path,
    // and an empty identifier would name the shared base folder itself.
    if (!local_app_data || local_app_data->empty() || identifier.empty())
        return std::nullopt;
    // The char8_t text makes the path read the identifier as UTF-8; plain char would go through
    // the process's code page. With base C:\Data and identifier app.one the result is
    // C:\Data\app.one.
    return *local_app_data / std::filesystem::path(std::u8string(identifier.begin(), identifier.end()));
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options()
{
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    // Attach adds no reference, so the pointer takes over the one held by the new object;
    // assigning instead would leak it.
    options.Attach(new EnvironmentOptions);
    // The browser arguments are the shell's settings: options without them are no options.
    if (FAILED(options->put_AdditionalBrowserArguments(std::wstring(webview2_browser_arguments).c_str())))
        return {};
    return options;
}

HRESULT apply_webview2_settings(ICoreWebView2Controller* controller, ICoreWebView2* view)
{
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT result = view->get_Settings(&settings);
    if (FAILED(result))
        return result;
    // Each pair is a setter and its value, applied in order. A failure ends the loop, and the
    // switches already set stay set.
    for (auto const& [put, value] : {
             std::pair { &ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE },
             std::pair { &ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE },
             std::pair { &ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE },
             std::pair { &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, TRUE },
             std::pair { &ICoreWebView2Settings::put_IsScriptEnabled, TRUE },
             std::pair { &ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE },
         }) {
        result = (settings.Get()->*put)(value);
        if (FAILED(result))
            return result;
    }
    // A failed query skips the switch and still counts as success, but once the interface is
    // there, a failure of the switch itself is returned.
    ComPtr<ICoreWebView2Controller4> drops;
    if (SUCCEEDED(
            controller->QueryInterface(IID_ICoreWebView2Controller4, reinterpret_cast<void**>(drops.GetAddressOf()))))
        return drops->put_AllowExternalDrop(FALSE);
    return S_OK;
}

} // namespace qf::win32
