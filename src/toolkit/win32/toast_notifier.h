#pragma once

// Desktop notifications on Windows: the core's toast document, shown by the Windows Runtime's
// ToastNotificationManager under the application user model id the request names.

#include "toolkit/platform/notifier.h"
#include "toolkit/result.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qf::win32 {

// Shows one toast now, on the calling thread: loads `xml` into an XmlDocument, makes the toast and
// shows it with a notifier for `app_id`. An error names the step that failed; where the system has
// no toasts (Wine, a server without a desktop) that is the first activation. Any thread; joins the
// thread to the multithreaded apartment for the call.
[[nodiscard]] Result<void> deliver_toast(std::wstring const& xml, std::wstring const& app_id);

// The notifier of the shell: show() queues the toast and returns at once; one background thread
// delivers the queue. A failure is dropped without a trace, as the notification service wants.
// The destructor delivers what is queued, then joins the thread.
class ToastNotifier final : public Notifier {
public:
    ToastNotifier();
    ~ToastNotifier() override;
    void show(ToastRequest) override;
    [[nodiscard]] unsigned system_major_version() const override;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ToastRequest> m_queue;
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace qf::win32
