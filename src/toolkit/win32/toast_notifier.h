#pragma once

// Desktop notifications on Windows: the core's toast document, shown by the Windows Runtime's
// ToastNotificationManager under the application user model id the request names.

#include "toolkit/platform/notifier.h"
#include "toolkit/result.h"
#include "toolkit/win32/toast_activator.h"
#include "toolkit/win32/webview2_com.h"
#include "toolkit/win32/winrt_toast_abi.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qf::win32 {

// The handler of a toast's Activated event: runs `activated`, on whichever thread the system
// raises the event. No exception leaves it.
[[nodiscard]] ComPtr<winrt::IToastActivatedHandler> make_toast_activation_handler(std::function<void()> activated);

// Shows one toast now, on the calling thread: loads `xml` into an XmlDocument, makes the toast and
// shows it with a notifier for `app_id`. With `activated`, a click on the toast while this process
// runs calls it (on a thread of the system's), and `shown` receives the toast, which the caller
// keeps while a click should still reach it. An error names the step that failed; where the system
// has no toasts (Wine, a server without a desktop) that is the first activation. Any thread; joins
// the thread to the multithreaded apartment for the call.
[[nodiscard]] Result<void> deliver_toast(std::wstring const& xml, std::wstring const& app_id,
    std::function<void()> activated = {}, ComPtr<winrt::IToastNotification>* shown = nullptr);

// The notifier of the shell: show() queues the toast and returns at once; one background thread
// delivers the queue. A failure is dropped without a trace, as the notification service wants.
// Once a click handler is set, a click on one of the latest toasts reaches it with that toast's
// click, from the toast's Activated event; a click in the notification centre that comes through
// the toast activator (toast_activator.h), registered when the handler is set, shows the main
// window. The destructor delivers what is queued, then joins the thread; clicks after that reach
// nothing.
class ToastNotifier final : public Notifier {
public:
    // The toasts kept for their clicks, newest last; an older one's click is lost.
    static constexpr std::size_t max_clickable_toasts = 64;

    ToastNotifier();
    ~ToastNotifier() override;
    void show(ToastRequest) override;
    [[nodiscard]] unsigned system_major_version() const override;
    void set_click_handler(ToastClickHandler) override;

private:
    struct Clicks;
    void run();

    std::shared_ptr<Clicks> m_clicks;
    std::unique_ptr<ToastActivatorRegistration> m_activator;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ToastRequest> m_queue;
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace qf::win32
