#pragma once

// The few Windows Runtime interfaces that showing a toast needs, declared here because mingw-w64
// ships no header for Windows.UI.Notifications or Windows.Data.Xml.Dom. Each IID and the order of
// the methods are Microsoft's, from the Windows SDK's metadata (Windows.UI.Notifications.winmd and
// Windows.Data.Xml.Dom.winmd, as the SDK's windows.ui.notifications.idl and windows.data.xml.dom.idl
// state them). Only the methods up to the last one called are declared: later vtable slots are
// never reached. Nothing here may be reordered.

#include <windows.h>

#include <EventToken.h>
#include <inspectable.h>

namespace qf::win32::winrt {

// Windows.Data.Xml.Dom.IXmlDocument {F7F3A506-1E87-42D6-BCFB-B8C809FA5494}: only passed on.
inline constexpr IID IID_IXmlDocument
    = { 0xf7f3a506, 0x1e87, 0x42d6, { 0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94 } };
struct IXmlDocument : IInspectable { };

// Windows.Data.Xml.Dom.IXmlDocumentIO {6CD0E74E-EE65-4489-9EBF-CA43E87BA637}.
inline constexpr IID IID_IXmlDocumentIO
    = { 0x6cd0e74e, 0xee65, 0x4489, { 0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37 } };
struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotification;

// Windows.Foundation.TypedEventHandler<Windows.UI.Notifications.ToastNotification, Object>
// {AB54DE2D-97D9-5528-B6AD-105AFE156530}: the handler of a toast's Activated event (the IID is the
// one the SDK's windows.ui.notifications.h gives this instance of the parameterised delegate).
inline constexpr IID IID_IToastActivatedHandler
    = { 0xab54de2d, 0x97d9, 0x5528, { 0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30 } };
struct IToastActivatedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

// Windows.UI.Notifications.IToastNotification {997E2675-059E-4E60-8B06-1760917C8B80}. The
// parameters of the methods before add_Activated are never used and are declared opaque.
struct IToastNotification : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IUnknown* value) = 0; // IReference<DateTime>
    virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IUnknown** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory {04124B20-82C6-4229-B109-FD9ED4662B53}.
inline constexpr IID IID_IToastNotificationFactory
    = { 0x04124b20, 0x82c6, 0x4229, { 0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53 } };
struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

// Windows.UI.Notifications.IToastNotifier {75927B93-03F3-41EC-91D3-6E5BAC1B38E7}.
struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics {50AC103F-D235-4598-BBEF-98FE4D1A3AD4}.
inline constexpr IID IID_IToastNotificationManagerStatics
    = { 0x50ac103f, 0xd235, 0x4598, { 0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4 } };
struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id, IToastNotifier** notifier) = 0;
};

// The runtime classes activated.
inline constexpr wchar_t xml_document_class[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t toast_notification_class[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t toast_manager_class[] = L"Windows.UI.Notifications.ToastNotificationManager";

} // namespace qf::win32::winrt
