#pragma once

// What the notification service hands to the system for one toast. The core decides everything
// the toast says; a backend only delivers it (the Windows backend sends the XML document, the
// Linux backend a freedesktop notification made from the same decisions).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qf {

enum class ToastSound : unsigned char {
    Silent, // no sound at all
    SystemDefault, // the system's default notification sound
    Named, // one sound of the system's notification sound set
};

// What a click on a notification does. Pages never learn of clicks.
enum class ToastClick : unsigned char {
    ShowMainWindow, // shows and focuses the main window
    RevealFile, // shows `file` selected in the file manager; nothing is opened or run
    CancelDownload, // the toast's "Cancel": stops `download` and removes what it wrote
};

struct ToastClicked {
    ToastClick click { ToastClick::ShowMainWindow };
    std::string file;
    std::uint64_t download { 0 };
};
using ToastClickHandler = std::function<void(ToastClicked const&)>;

struct ToastRequest {
    std::string app_id; // "pro.quillfen.desktop": the sender identity
    std::string app_name; // "Quillfen"
    std::string title;
    std::string body;
    ToastSound sound { ToastSound::Silent };
    std::string sound_event; // Named: "ms-winsoundevent:Notification.IM"
    std::string sound_theme_name; // Named: the freedesktop sound theme name ("message-new-instant")
    std::string xml; // the toast document
    ToastClick click { ToastClick::ShowMainWindow };
    std::string file; // RevealFile: the absolute path to show
    // Toasts with the same key replace one another in place where the system can (one toast that
    // updates); empty: a toast of its own.
    std::string replace_key;
    // A progress bar at this percentage (0 to 100).
    std::optional<unsigned> progress;
    // Offered as a button labelled `cancel_label` whose click is a CancelDownload of `download`.
    std::uint64_t cancel_download { 0 };
    std::string cancel_label;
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
    // Main thread, once, before the first show(). Toasts then offer a click, and `handler` runs on
    // the main thread with the click of the toast the user clicked. A system whose notifications
    // report no clicks keeps this default, which drops the handler.
    virtual void set_click_handler(ToastClickHandler) { }
};

} // namespace qf
