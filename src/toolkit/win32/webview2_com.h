#pragma once

// The little COM the WebView2 glue needs: owning pointers (WRL's ComPtr, which mingw-w64 ships),
// callback objects for the SDK's handler interfaces made from lambdas, and text the SDK hands
// over with CoTaskMemAlloc.
//
// Every handler interface of the SDK has one method, Invoke, whose parameters the template reads
// from the interface itself, so a handler can never disagree with Microsoft's declaration. No
// exception may leave Invoke: the runtime calls it through a C vtable.

#include <windows.h>

#include <WebView2.h>
#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <wrl/client.h>

namespace qf::win32 {

using Microsoft::WRL::ComPtr;

// IUnknown for an object that implements one interface, `iid`, and is owned by its references: the
// last Release deletes it.
template <class Interface> class ComObject : public Interface {
public:
    explicit ComObject(REFIID iid)
        : m_iid(iid)
    {
    }
    ComObject(ComObject const&) = delete;
    ComObject& operator=(ComObject const&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    IID const m_iid;
    std::atomic<ULONG> m_references { 1 };
};

template <class Interface, class Function, class Signature = decltype(&Interface::Invoke)> class ComHandler;

template <class Interface, class Function, class Owner, class... Args>
class ComHandler<Interface, Function, HRESULT (Owner::*)(Args...)> final : public ComObject<Interface> {
public:
    ComHandler(REFIID iid, Function function)
        : ComObject<Interface>(iid)
        , m_function(std::move(function))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
    {
        try {
            return m_function(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    ~ComHandler() override = default;

    Function m_function;
};

// A new handler object, owned by the returned pointer. `iid` is the interface's IID_ constant.
template <class Interface, class Function> ComPtr<Interface> make_handler(REFIID iid, Function function)
{
    ComPtr<Interface> handler;
    handler.Attach(new ComHandler<Interface, Function>(iid, std::move(function)));
    return handler;
}

// The shell deliberately goes on when some runtime calls fail (a bound, a visibility, a focus or
// a message for a page that is gone). Passing the result through here says so where it happens.
inline void ignore_failure(HRESULT) { }

// Takes text that the SDK allocated for the caller and frees it; empty when there was none.
[[nodiscard]] inline std::wstring take_co_text(LPWSTR text)
{
    if (text == nullptr)
        return {};
    std::wstring copy(text);
    CoTaskMemFree(text);
    return copy;
}

// Text for an [out] LPWSTR: a CoTaskMemAlloc copy the caller frees. Null when out of memory.
[[nodiscard]] inline LPWSTR co_text_copy(std::wstring_view text)
{
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        return nullptr;
    text.copy(copy, text.size());
    copy[text.size()] = L'\0';
    return copy;
}

} // namespace qf::win32
