#include "toolkit/win32/toast_activator.h"

#include <cstdio>
#include <utility>

namespace qf::win32 {

namespace {

class Activator final : public ComObject<winrt::INotificationActivationCallback> {
public:
    explicit Activator(std::function<void()> activated)
        : ComObject(winrt::IID_INotificationActivationCallback)
        , m_activated(std::move(activated))
    {
    }
    // The toasts' documents carry no arguments: every click brings the main window forward.
    HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR, winrt::NotificationUserInputData const*, ULONG) override
    {
        try {
            if (m_activated)
                m_activated();
            return S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    ~Activator() override = default;
    std::function<void()> m_activated;
};

class ActivatorFactory final : public ComObject<IClassFactory> {
public:
    explicit ActivatorFactory(std::function<void()> activated)
        : ComObject(IID_IClassFactory)
        , m_activated(std::move(activated))
    {
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        ComPtr<winrt::INotificationActivationCallback> activator;
        try {
            activator.Attach(new Activator(m_activated));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return activator->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~ActivatorFactory() override = default;
    std::function<void()> m_activated;
};

} // namespace

ComPtr<IClassFactory> make_toast_activator_factory(std::function<void()> activated)
{
    ComPtr<IClassFactory> factory;
    factory.Attach(new ActivatorFactory(std::move(activated)));
    return factory;
}

ToastActivatorRegistration::~ToastActivatorRegistration()
{
    CoRevokeClassObject(m_cookie);
}

Result<std::unique_ptr<ToastActivatorRegistration>> register_toast_activator(std::function<void()> activated)
{
    auto factory = make_toast_activator_factory(std::move(activated));
    DWORD cookie = 0;
    HRESULT const result
        = CoRegisterClassObject(toast_activator_clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        return make_error(std::string("cannot register the toast activator (") + code + ")");
    }
    return std::make_unique<ToastActivatorRegistration>(cookie);
}

} // namespace qf::win32
