#pragma once

// What the notification service hands to the system for one toast. The core decides everything
// the toast says; a backend only delivers it (the Windows backend sends the XML document, the
// Linux backend a freedesktop notification made from the same decisions).

#include <string>

namespace qf {

enum class ToastSound : unsigned char {
    Silent, // no sound at all
    SystemDefault, // the system's default notification sound
    Named, // one sound of the system's notification sound set
};

struct ToastRequest {
    std::string app_id; // "pro.quillfen.desktop": the sender identity
    std::string app_name; // "Quillfen"
    std::string title;
    std::string body;
    ToastSound sound { ToastSound::Silent };
    std::string sound_event; // Named: "ms-winsoundevent:Notification.IM"
    std::string sound_theme_name; // Named: the freedesktop sound theme name ("message-new-instant")
    std::string xml; // the toast document
};

// Shows one notification and returns at once; delivery happens on a background task.
// A missing notification server is not an error: the request is dropped.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Any thread.
    virtual void show(ToastRequest) = 0;
    // The system's major version number; it picks the toast template (6 or lower: the legacy
    // text template).
    [[nodiscard]] virtual unsigned system_major_version() const = 0;
};

} // namespace qf
