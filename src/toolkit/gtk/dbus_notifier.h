#pragma once

// Toasts on Linux: org.freedesktop.Notifications.Notify on the session bus, sent from a background
// thread of their own, so neither the caller nor the main thread ever waits for the bus. A click
// on a toast comes back as the server's ActionInvoked signal for its default action.

#include "toolkit/platform/notifier.h"
#include "toolkit/task_queue.h"

#include <memory>

namespace qf::gtk {

class DbusNotifier final : public Notifier {
public:
    DbusNotifier();
    // Drops what is still queued, ends a call that waits for the server, and stops the thread,
    // so the shell's exit never waits for the notification server.
    ~DbusNotifier() override;
    DbusNotifier(DbusNotifier const&) = delete;
    DbusNotifier& operator=(DbusNotifier const&) = delete;

    // Any thread. Queues the toast and returns; a full queue or a missing server drops it.
    void show(ToastRequest) override;
    // Not a Windows system: the current toast template.
    [[nodiscard]] unsigned system_major_version() const override { return 10; }
    // Toasts then offer the server's default action, where the server has actions; its
    // ActionInvoked reaches `handler` on the main loop.
    void set_click_handler(ToastClickHandler) override;

private:
    struct Bus;
    struct Clicks;

    std::unique_ptr<Bus> m_bus;
    TaskQueue m_queue; // last: destroyed first, while the bus still exists
};

} // namespace qf::gtk
