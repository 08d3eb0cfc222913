/*
 * Turns notification requests from pages and download events from windows into toasts and hands
 * them to the notifier. The injected script sends each page notification to call, which checks the
 * options and builds the toast with make_toast; on_window_event builds its progress and end toasts
 * through the same function. start fills in the application id and name that these toasts carry
 * and connects clicks to the shell's action, so it has to run first. The toasts of one numbered
 * download share a key, and a map of what was last shown keeps unchanged progress away from the
 * notifier.
 */
#include "services/notification_service.h"

#include "services/toast_xml.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qf {

namespace {

// Replaces the browser's notification interface. The bridge is looked up at call time, so the
// order in which the backend injects its scripts does not matter. The first permission check
// runs on a later task: a page that reads the value at once sees "default".
constexpr std::string_view script = R"js((() => {
  const invoke = (command, args) => window.__QUILLFEN_INTERNALS__.invoke('plugin:notification|' + command, args);
  let permission = 'default';
  const Notification = function Notification(title, options) {
    const notification = options || {};
    notification.title = title;
    Object.freeze(notification);
    invoke('notify', { options: notification });
  };
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: () => permission,
    set: () => { throw new Error('Readonly property'); },
  });
  Notification.requestPermission = () => invoke('request_permission', {}).then((answer) => {
    permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
    return answer;
  });
  window.Notification = Notification;
  setTimeout(() => { permission = permission === 'granted' ? 'granted' : 'denied'; }, 0);
})();
)js";

// Copies members of a JSON object into optionals, checking the type of each. The first wrong type
// is kept as the error and turns later reads into no-ops, so the caller can read the whole list
// and ask once at the end. The object is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(nlohmann::json const& object)
        : m_object(object)
    {
    }

    [[nodiscard]] std::optional<std::string> const& error() const { return m_error; }

    void text(char const* key, std::optional<std::string>& out)
    {
        if (auto const* value = member(key)) {
            if (value->is_string())
                out = value->get<std::string>();
            else
                fail(key, "a string");
        }
    }

    void boolean(char const* key, std::optional<bool>& out)
    {
        if (auto const* value = member(key)) {
            if (value->is_boolean())
                out = value->get<bool>();
            else
                fail(key, "a boolean");
        }
    }

    // The range is checked in 64 bits before narrowing, so 2147483648 is refused rather than
    // wrapped. A number written as 3.0 is refused as well, being held as a floating-point value.
    void int32(char const* key, std::optional<std::int32_t>& out)
    {
        if (auto const* value = member(key)) {
            if (value->is_number_integer() && value->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
                && value->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max())
                out = static_cast<std::int32_t>(value->get<std::int64_t>());
            else
                fail(key, "a 32-bit integer");
        }
    }

    void texts(char const* key, std::optional<std::vector<std::string>>& out)
    {
        if (auto const* value = member(key)) {
            if (!value->is_array())
                return fail(key, "an array of strings");
            // Collects into a local list, so a wrong element halfway leaves out untouched instead
            // of half filled.
            std::vector<std::string> lines;
            for (auto const& line : *value) {
                if (!line.is_string())
                    return fail(key, "an array of strings");
                lines.push_back(line.get<std::string>());
            }
            out = std::move(lines);
        }
    }

    void object(char const* key, std::optional<nlohmann::json>& out)
    {
        if (auto const* value = member(key)) {
            if (value->is_object())
                out = *value;
            else
                fail(key, "an object");
        }
    }

    void array(char const* key, std::optional<nlohmann::json>& out)
    {
        if (auto const* value = member(key)) {
            if (value->is_array())
                out = *value;
            else
                fail(key, "an array");
        }
    }

private:
    nlohmann::json const* member(char const* key) const
    {
        // Needs an object, which read_notification_options checks first. An absent member, a null
        // one and an earlier error all give a null pointer, so the typed readers leave their
        // output alone.
        auto found = m_object.find(key);
        if (found == m_object.end() || found->is_null() || m_error)
            return nullptr;
        return &*found;
    }

    void fail(char const* key, std::string_view want)
    {
        // For example "member `id` must be a 32-bit integer".
        m_error = "member `" + std::string(key) + "` must be " + std::string(want);
    }

    nlohmann::json const& m_object;
    std::optional<std::string> m_error;
};

} // namespace

Result<NotificationOptions> read_notification_options(nlohmann::json const& value)
{
    if (!value.is_object())
        return make_error("expected an object");
    NotificationOptions options;
    Reader reader(value);
    reader.int32("id", options.id);
    reader.text("channelId", options.channel_id);
    reader.text("title", options.title);
    reader.text("body", options.body);
    reader.object("schedule", options.schedule);
    reader.text("largeBody", options.large_body);
    reader.text("summary", options.summary);
    reader.text("actionTypeId", options.action_type_id);
    reader.text("group", options.group);
    reader.boolean("groupSummary", options.group_summary);
    reader.text("sound", options.sound);
    reader.texts("inboxLines", options.inbox_lines);
    reader.text("icon", options.icon);
    reader.text("largeIcon", options.large_icon);
    reader.text("iconColor", options.icon_color);
    reader.array("attachments", options.attachments);
    reader.object("extra", options.extra);
    reader.boolean("ongoing", options.ongoing);
    reader.boolean("autoCancel", options.auto_cancel);
    reader.boolean("silent", options.silent);
    if (reader.error())
        return make_error(*reader.error());
    return options;
}

ToastRequest make_toast(NotificationOptions const& options, std::string_view app_id, std::string_view app_name,
    unsigned system_major_version)
{
    ToastRequest toast;
    toast.app_id = app_id;
    toast.app_name = app_name;
    // Only an absent title falls back to the application name; an empty one sent by the page stays
    // empty.
    toast.title = options.title ? *options.title : std::string(app_name);
    toast.body = options.body.value_or(std::string {});
    auto const audio = toast_audio(options.sound);
    toast.sound = audio.sound;
    toast.sound_event = audio.event;
    toast.sound_theme_name = audio.theme_name;
    toast.xml = toast_xml(toast.title, toast.body, audio, system_major_version);
    return toast;
}

std::string_view notification_script()
{
    return script;
}

// Fills the options by the kind of event and lets make_toast build the rest. An event of another
// kind gives a toast with the application name, an empty body, the default click and no key.
ToastRequest make_download_toast(
    WindowEvent const& event, std::string_view app_id, std::string_view app_name, unsigned system_major_version)
{
    NotificationOptions options;
    ToastClicked click;
    if (auto const* finished = std::get_if<DownloadFinished>(&event)) {
        options.title = std::string(download_finished_title);
        options.body = finished->name;
        click = { ToastClick::RevealFile, finished->file };
    } else if (auto const* failed = std::get_if<DownloadFailed>(&event)) {
        options.title = std::string(download_failed_title);
        options.body = failed->name;
    }
    auto toast = make_toast(options, app_id, app_name, system_major_version);
    // The options have no place for a click, so it is set on the finished toast. For a failed
    // download it is still the default-made ToastClicked.
    toast.click = click.click;
    toast.file = std::move(click.file);
    // In place of the download's progress toast, if it had one.
    auto const* finished = std::get_if<DownloadFinished>(&event);
    auto const* failed = std::get_if<DownloadFailed>(&event);
    // Zero stands for a download without a number. It gets no key, since all such downloads would
    // otherwise share "download-0".
    auto const download = finished ? finished->download : failed ? failed->download : 0;
    if (download != 0)
        toast.replace_key = download_toast_key(download);
    return toast;
}

std::string download_toast_key(std::uint64_t download)
{
    return "download-" + std::to_string(download);
}

// Rounds down and keeps 100 for a download that has all its bytes: 50 of 200 gives 25, 199 of 200
// gives 99. An unknown or zero size gives nothing, which also avoids a division by zero.
std::optional<unsigned> download_percent(std::uint64_t received, std::optional<std::uint64_t> total)
{
    if (!total || *total == 0)
        return std::nullopt;
    if (received >= *total)
        return 100u;
    // received < total, so the product cannot reach 100 * total; divided first where it would
    // overflow.
    auto const percent = *total > UINT64_MAX / 100 ? received / (*total / 100) : received * 100 / *total;
    // Dividing the total first drops its remainder, which can push the quotient to 100: with a
    // total of 100k + 99 and 100k received, total / 100 is k and the result is 100. The cap holds
    // that at 99 while bytes are still to come.
    return static_cast<unsigned>(std::min<std::uint64_t>(percent, 99));
}

ToastRequest make_download_progress_toast(
    DownloadProgress const& progress, std::string_view app_id, std::string_view app_name, unsigned system_major_version)
{
    NotificationOptions options;
    options.title = std::string(download_progress_title);
    options.body = progress.name;
    options.silent = true;
    auto toast = make_toast(options, app_id, app_name, system_major_version);
    toast.sound = ToastSound::Silent;
    toast.replace_key = download_toast_key(progress.download);
    toast.progress = download_percent(progress.received, progress.total);
    toast.cancel_download = progress.download;
    toast.cancel_label = std::string(download_cancel_label);
    return toast;
}

NotificationService::NotificationService(std::unique_ptr<Notifier> notifier, ToastClickAction on_click)
    : m_notifier(std::move(notifier))
    , m_on_click(std::move(on_click))
{
}

void NotificationService::on_window_event(App&, Window&, WindowEvent const& event)
{
    if (!m_notifier)
        return;
    if (auto const* progress = std::get_if<DownloadProgress>(&event)) {
        if (progress->download == 0 || progress->running < download_progress_delay)
            return;
        constexpr std::uint64_t mebibyte = 1 << 20;
        auto const percent = download_percent(progress->received, progress->total);
        // The mark is the step at which the toast changes. With a known size, 41.2% and 41.9% are
        // both 41 and the second is not sent; without one, 3,500,000 bytes count as 3 mebibytes.
        std::uint64_t const mark = percent ? *percent : progress->received / mebibyte;
        // Inserts the mark for a download not yet in the map and otherwise leaves the stored one,
        // so the old value is still there to compare with.
        auto const [shown, first] = m_progress_shown.try_emplace(progress->download, mark);
        // Only a change the toast would show goes to the system.
        if (!first && shown->second == mark)
            return;
        shown->second = mark;
        m_notifier->show(
            make_download_progress_toast(*progress, m_app_id, m_app_name, m_notifier->system_major_version()));
        return;
    }
    if (std::holds_alternative<DownloadFinished>(event) || std::holds_alternative<DownloadFailed>(event)) {
        auto const* finished = std::get_if<DownloadFinished>(&event);
        // Drops the entry so that it does not outlive the download; erasing one that never showed
        // progress does nothing. std::get cannot throw here, as the event is one of the two kinds.
        m_progress_shown.erase(finished ? finished->download : std::get<DownloadFailed>(event).download);
        m_notifier->show(make_download_toast(event, m_app_id, m_app_name, m_notifier->system_major_version()));
    }
}

Result<void> NotificationService::start(App& app)
{
    // Without a configuration the id stays empty; without a display name the application name
    // stays default_toast_title.
    if (auto const* config = app.bundle().config) {
        m_app_id = config->identifier;
        if (config->display_name)
            m_app_name = *config->display_name;
    }
    if (m_on_click && m_notifier) {
        // The click is handled on a later turn of the loop, whichever thread reports it.
        m_notifier->set_click_handler([&app, on_click = m_on_click](ToastClicked const& clicked) {
            // The task runs after this handler has returned, so it takes its own copies of the
            // click and the action. app is held by reference and must outlive both.
            ignore_failure(app.post([&app, on_click, clicked] { on_click(app, clicked); }));
        });
    }
    return {};
}

std::vector<std::string> NotificationService::scripts() const
{
    return { std::string(script) };
}

bool NotificationService::answers_at_once(std::string_view command) const
{
    return command == notify_command || command == request_permission_command
        || command == is_permission_granted_command;
}

std::optional<Result<nlohmann::json>> NotificationService::call(
    std::string_view command, nlohmann::json const& args, CommandContext const&)
{
    if (command == notify_command) {
        // find also gives end when args is not an object, so that case gets the missing-key error
        // too.
        auto found = args.find(options_argument);
        if (found == args.end())
            return make_error(invalid_args_message(command, options_argument, "missing required key"));
        auto options = read_notification_options(*found);
        if (!options)
            return make_error(invalid_args_message(command, options_argument, options.error().message));
        m_notifier->show(make_toast(*options, m_app_id, m_app_name, m_notifier->system_major_version()));
        return nlohmann::json(nullptr);
    }
    // The script keeps this text as the page's permission, while is_permission_granted answers
    // with a boolean.
    if (command == request_permission_command)
        return nlohmann::json(permission_granted);
    if (command == is_permission_granted_command)
        return nlohmann::json(true);
    // Nothing means the command is not one of this service's, as opposed to an error in one that
    // is.
    return std::nullopt;
}

} // namespace qf
