#pragma once

// Toasts on Linux: org.freedesktop.Notifications.Notify on the session bus, sent from a background
// thread of their own, so neither the caller nor the main thread ever waits for the bus.

#include "toolkit/platform/notifier.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace qf::gtk {

class DbusNotifier final : public Notifier {
public:
    DbusNotifier();
    // Sends what is queued, then stops the thread.
    ~DbusNotifier() override;
    DbusNotifier(DbusNotifier const&) = delete;
    DbusNotifier& operator=(DbusNotifier const&) = delete;

    // Any thread. Queues the toast and returns; a full queue or a missing server drops it.
    void show(ToastRequest) override;
    // Not a Windows system: the current toast template.
    [[nodiscard]] unsigned system_major_version() const override { return 10; }

private:
    struct Bus;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<ToastRequest> m_queue;
    bool m_stopping {false};
    std::unique_ptr<Bus> m_bus;
    std::thread m_thread;
};

}  // namespace qf::gtk
