#pragma once

// The notification service: the browser's notification interface in every page, answered by
// the shell with desktop toasts. Permission is always granted and never asked of the user.
// A click on a toast is the shell's alone (it brings the window forward); pages never learn of it.

#include "toolkit/platform/notifier.h"
#include "toolkit/result.h"
#include "toolkit/service.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

inline constexpr std::string_view notification_service_name = "notification";
inline constexpr std::string_view notify_command = "notify";
inline constexpr std::string_view request_permission_command = "request_permission";
inline constexpr std::string_view is_permission_granted_command = "is_permission_granted";
inline constexpr std::string_view options_argument = "options";
inline constexpr std::string_view permission_granted = "granted";
// The first line of a toast whose options hold no title.
inline constexpr std::string_view default_toast_title = "Quillfen";

// What a page sends with a notification. Every member is optional. Only title, body and sound
// change what the toast shows; the others are accepted, checked for their type, and unused.
struct NotificationOptions {
    std::optional<std::int32_t> id;
    std::optional<std::string> channel_id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<nlohmann::json> schedule;
    std::optional<std::string> large_body;
    std::optional<std::string> summary;
    std::optional<std::string> action_type_id;
    std::optional<std::string> group;
    std::optional<bool> group_summary;
    std::optional<std::string> sound;
    std::optional<std::vector<std::string>> inbox_lines;
    std::optional<std::string> icon;
    std::optional<std::string> large_icon;
    std::optional<std::string> icon_color;
    std::optional<nlohmann::json> attachments;
    std::optional<nlohmann::json> extra;
    std::optional<bool> ongoing;
    std::optional<bool> auto_cancel;
    std::optional<bool> silent;
};

// Reads the options object; members named otherwise are ignored, null counts as absent.
// The error says which member has the wrong type.
[[nodiscard]] Result<NotificationOptions> read_notification_options(nlohmann::json const&);

// The toast for one notification.
[[nodiscard]] ToastRequest make_toast(
    NotificationOptions const&, std::string_view app_id, std::string_view app_name, unsigned system_major_version);

// The notice of a download that ended: "Download finished" with the file's name, which a click
// shows in the file manager; "Download failed" with the name, which a click brings the window
// forward for.
inline constexpr std::string_view download_finished_title = "Download finished";
inline constexpr std::string_view download_failed_title = "Download failed";
[[nodiscard]] ToastRequest make_download_toast(
    WindowEvent const&, std::string_view app_id, std::string_view app_name, unsigned system_major_version);

// A download that runs longer than `download_progress_delay` shows its progress in one toast that
// updates in place ("Downloading", the name, the percentage when the size is known), with a
// "Cancel" button; the notice at its end replaces that toast.
inline constexpr std::string_view download_progress_title = "Downloading";
inline constexpr std::string_view download_cancel_label = "Cancel";
inline constexpr std::chrono::milliseconds download_progress_delay { 1000 };
// The toasts of one download replace one another under this key.
[[nodiscard]] std::string download_toast_key(std::uint64_t download);
// The whole percentage received; nothing when the size is unknown.
[[nodiscard]] std::optional<unsigned> download_percent(std::uint64_t received, std::optional<std::uint64_t> total);
[[nodiscard]] ToastRequest make_download_progress_toast(
    DownloadProgress const&, std::string_view app_id, std::string_view app_name, unsigned system_major_version);

// What a click on a toast does, decided by the shell's logic with the running app at hand. Main
// thread.
using ToastClickAction = std::function<void(App&, ToastClicked const&)>;

// The script that replaces window.Notification in every top-level page.
[[nodiscard]] std::string_view notification_script();

class NotificationService final : public Service {
public:
    explicit NotificationService(std::unique_ptr<Notifier>, ToastClickAction on_click = {});

    [[nodiscard]] std::string_view name() const override { return notification_service_name; }
    [[nodiscard]] Result<void> start(App&) override;
    [[nodiscard]] std::vector<std::string> scripts() const override;
    [[nodiscard]] std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const&) override;
    // Every command answers at once: the toast is handed to the notifier, which shows it from a
    // background task of its own and never waits.
    [[nodiscard]] bool answers_at_once(std::string_view command) const override;
    // Downloads that ended get a toast of their own.
    void on_window_event(App&, Window&, WindowEvent const&) override;

private:
    std::unique_ptr<Notifier> m_notifier;
    ToastClickAction m_on_click;
    // Set once in start(), read by workers afterwards.
    // What the progress toast of each download in flight last showed: the percentage, or whole
    // mebibytes received when the size is unknown. A download is shown once it has run long enough.
    std::map<std::uint64_t, std::uint64_t> m_progress_shown;
    std::string m_app_id;
    std::string m_app_name { default_toast_title };
};

} // namespace qf
