#include "toolkit/gtk/dbus_notifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::gtk {

namespace {

constexpr char const* notifications_name = "org.freedesktop.Notifications";
constexpr char const* notifications_path = "/org/freedesktop/Notifications";
constexpr char const* notifications_interface = "org.freedesktop.Notifications";
constexpr gint capabilities_timeout_ms = 2000;
// A toast that offers a click waits for the server's id of it, on the notifier's own thread.
constexpr gint notify_timeout_ms = 5000;
// Toasts waiting for the bus; a page that floods the queue loses the excess.
constexpr std::size_t max_queued = 256;
// Toasts whose click is still remembered; a server that never says a toast was closed cannot
// make the list grow without end.
constexpr std::size_t max_remembered_clicks = 64;
// The freedesktop action key of a click on the notification itself, and the labels of that
// action on servers that show it as a button.
constexpr char const* default_action = "default";
constexpr char const* reveal_label = "Show in folder";
constexpr char const* show_window_label = "Open";
// The action key of a download's "Cancel".
constexpr char const* cancel_action = "cancel";
// Toasts that later ones may replace, by key; the oldest is forgotten beyond this.
constexpr std::size_t max_replaceable = 64;

// A D-Bus string is UTF-8 without NUL. The page's texts keep their whole length: a NUL becomes
// U+FFFD, which shows where it was, as does any byte that is not UTF-8, where a C string would
// end the text at the NUL or the bus would refuse the whole message.
std::string bus_text(std::string_view text)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string without_nul;
    without_nul.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            without_nul += replacement;
        else
            without_nul += c;
    }
    g_autofree char* valid = g_utf8_make_valid(without_nul.data(), static_cast<gssize>(without_nul.size()));
    return valid;
}

} // namespace

// What a click on each toast still on screen does, by the server's id. Shared with the bus
// subscriptions, whose callbacks run on the main loop and may still be queued there when the
// notifier is gone.
struct DbusNotifier::Clicks {
    std::mutex mutex;
    ToastClickHandler handler;
    std::deque<std::pair<guint32, ToastClicked>> shown; // oldest first
    std::deque<std::pair<guint32, ToastClicked>> cancels; // the "Cancel" of toasts that offer one

    bool wanted()
    {
        std::scoped_lock lock(mutex);
        return static_cast<bool>(handler);
    }

    void remember(guint32 id, ToastClicked click) { remember_in(shown, id, std::move(click)); }
    void remember_cancel(guint32 id, ToastClicked click) { remember_in(cancels, id, std::move(click)); }

    // A toast replaced in place keeps its id: its newest click is the one remembered.
    void remember_in(std::deque<std::pair<guint32, ToastClicked>>& list, guint32 id, ToastClicked click)
    {
        std::scoped_lock lock(mutex);
        std::erase_if(list, [id](auto const& entry) { return entry.first == id; });
        if (list.size() == max_remembered_clicks)
            list.pop_front();
        list.emplace_back(id, std::move(click));
    }

    std::optional<std::pair<ToastClickHandler, ToastClicked>> take_cancel(guint32 id)
    {
        std::scoped_lock lock(mutex);
        auto found
            = std::find_if(cancels.begin(), cancels.end(), [id](auto const& entry) { return entry.first == id; });
        if (found == cancels.end())
            return std::nullopt;
        auto click = std::move(found->second);
        cancels.erase(found);
        return std::pair { handler, std::move(click) };
    }

    void forget(guint32 id)
    {
        std::scoped_lock lock(mutex);
        std::erase_if(shown, [id](auto const& entry) { return entry.first == id; });
        std::erase_if(cancels, [id](auto const& entry) { return entry.first == id; });
    }

    // The click of toast `id`, forgotten once taken: a toast is clicked once.
    std::optional<std::pair<ToastClickHandler, ToastClicked>> take(guint32 id)
    {
        std::scoped_lock lock(mutex);
        auto found = std::find_if(shown.begin(), shown.end(), [id](auto const& entry) { return entry.first == id; });
        if (found == shown.end())
            return std::nullopt;
        auto click = std::move(found->second);
        shown.erase(found);
        return std::pair { handler, std::move(click) };
    }

    static void on_signal(GDBusConnection*, char const*, char const*, char const*, char const* signal,
        GVariant* parameters, gpointer data)
    {
        auto& clicks = **static_cast<std::shared_ptr<Clicks>*>(data);
        if (std::string_view(signal) == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            char const* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            if (std::string_view(key) == cancel_action) {
                if (auto taken = clicks.take_cancel(id); taken && taken->first)
                    taken->first(taken->second);
                return;
            }
            if (std::string_view(key) != default_action)
                return;
            if (auto taken = clicks.take(id); taken && taken->first)
                taken->first(taken->second);
        } else if (std::string_view(signal) == "NotificationClosed"
            && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            clicks.forget(id);
        }
    }
};

// The session-bus connection and what the server said it can do. Only the notifier's thread
// touches it, except `cancel`, which the destructor triggers from any thread so that a call
// waiting for a server that never answers ends at once.
struct DbusNotifier::Bus {
    GDBusConnection* connection { nullptr };
    GCancellable* cancel { g_cancellable_new() };
    bool knows_capabilities { false };
    bool body_markup { false };
    bool actions { false };
    std::shared_ptr<Clicks> clicks { std::make_shared<Clicks>() };
    std::vector<guint> subscriptions;
    // The server's id of the last toast of each replace key, oldest key first.
    std::deque<std::pair<std::string, guint32>> replaceable;

    guint32 replaced_id(std::string const& key) const
    {
        for (auto const& [known, id] : replaceable) {
            if (known == key)
                return id;
        }
        return 0;
    }

    void remember_replaceable(std::string const& key, guint32 id)
    {
        std::erase_if(replaceable, [&](auto const& entry) { return entry.first == key; });
        if (replaceable.size() == max_replaceable)
            replaceable.pop_front();
        replaceable.emplace_back(key, id);
    }

    ~Bus()
    {
        if (connection) {
            for (guint subscription : subscriptions)
                g_dbus_connection_signal_unsubscribe(connection, subscription);
            // Writes what was sent to the bus; it waits for the bus, never for the server's answers.
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(cancel);
    }

    // A connection to a server that answers; nothing when there is no bus or no server.
    bool ready()
    {
        if (connection && g_dbus_connection_is_closed(connection)) {
            for (guint subscription : subscriptions)
                g_dbus_connection_signal_unsubscribe(connection, subscription);
            subscriptions.clear();
            g_object_unref(connection);
            connection = nullptr;
            knows_capabilities = false;
        }
        if (!connection) {
            connection = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, nullptr);
            if (!connection)
                return false;
            // The shell's life is not tied to the bus.
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            if (clicks->wanted())
                subscribe_to_clicks();
        }
        if (knows_capabilities)
            return true;
        GVariant* reply = g_dbus_connection_call_sync(connection, notifications_name, notifications_path,
            notifications_interface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            capabilities_timeout_ms, cancel, nullptr);
        if (!reply)
            return false;
        g_autofree char const** capabilities = nullptr;
        g_variant_get(reply, "(^a&s)", &capabilities);
        body_markup = false;
        actions = false;
        for (auto** capability = capabilities; capability && *capability; ++capability) {
            body_markup = body_markup || std::string_view(*capability) == "body-markup";
            actions = actions || std::string_view(*capability) == "actions";
        }
        g_variant_unref(reply);
        knows_capabilities = true;
        return true;
    }

    void send(ToastRequest const& toast)
    {
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(toast.app_id.c_str()));
        switch (toast.sound) {
        case ToastSound::Silent:
            g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
            break;
        case ToastSound::SystemDefault:
            break;
        case ToastSound::Named:
            g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(toast.sound_theme_name.c_str()));
            break;
        }
        if (toast.progress)
            g_variant_builder_add(&hints, "{sv}", "value", g_variant_new_int32(static_cast<gint32>(*toast.progress)));
        // A server that reads markup in the body would otherwise turn "<b>" into bold text; the
        // page's text is shown as written.
        auto const title = bus_text(toast.title);
        auto const plain_body = bus_text(toast.body);
        g_autofree char* body = body_markup
            ? g_markup_escape_text(plain_body.data(), static_cast<gssize>(plain_body.size()))
            : g_strdup(plain_body.c_str());
        // A click is offered as the default action, where the server has actions and the shell
        // handles clicks; its label is what servers that show the action as a button print.
        bool const clickable = actions && !subscriptions.empty();
        GVariantBuilder offered;
        g_variant_builder_init(&offered, G_VARIANT_TYPE("as"));
        if (clickable) {
            g_variant_builder_add(&offered, "s", default_action);
            g_variant_builder_add(
                &offered, "s", toast.click == ToastClick::RevealFile ? reveal_label : show_window_label);
        }
        bool const cancellable = clickable && toast.cancel_download != 0;
        if (cancellable) {
            g_variant_builder_add(&offered, "s", cancel_action);
            g_variant_builder_add(&offered, "s", toast.cancel_label.c_str());
        }
        bool const replaceable_toast = !toast.replace_key.empty();
        guint32 const replaces = replaceable_toast ? replaced_id(toast.replace_key) : 0;
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", bus_text(toast.app_name).c_str(), replaces, "",
            title.c_str(), body, &offered, &hints, -1);
        if (!clickable && !replaceable_toast) {
            // No callback: sent without waiting for the reply, which nothing uses.
            g_dbus_connection_call(connection, notifications_name, notifications_path, notifications_interface,
                "Notify", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            return;
        }
        // The server's id ties its later ActionInvoked to this toast.
        GVariant* reply = g_dbus_connection_call_sync(connection, notifications_name, notifications_path,
            notifications_interface, "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            notify_timeout_ms, cancel, nullptr);
        if (!reply)
            return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (replaceable_toast)
            remember_replaceable(toast.replace_key, id);
        if (cancellable)
            clicks->remember_cancel(id, ToastClicked { ToastClick::CancelDownload, {}, toast.cancel_download });
        if (clickable)
            clicks->remember(id, ToastClicked { toast.click, toast.file, 0 });
    }

    // The subscriptions deliver on the main loop (this thread has no loop of its own), where the
    // click handler is meant to run.
    void subscribe_to_clicks()
    {
        for (char const* signal : { "ActionInvoked", "NotificationClosed" }) {
            subscriptions.push_back(g_dbus_connection_signal_subscribe(
                connection, notifications_name, notifications_interface, signal, notifications_path, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &Clicks::on_signal, new std::shared_ptr<Clicks>(clicks),
                +[](gpointer data) { delete static_cast<std::shared_ptr<Clicks>*>(data); }));
        }
    }
};

DbusNotifier::DbusNotifier()
    : m_bus(std::make_unique<Bus>())
    , m_queue(TaskQueue::Options { .capacity = max_queued, .at_end = TaskQueue::AtEnd::DropQueued })
{
}

// The shell is ending: a call waiting for the server ends now and any later one fails at once;
// then the queue (the last member) drops the toasts not yet sent and stops before the bus goes,
// so exit never waits for a server that answers late or never.
DbusNotifier::~DbusNotifier()
{
    g_cancellable_cancel(m_bus->cancel);
}

void DbusNotifier::set_click_handler(ToastClickHandler handler)
{
    std::scoped_lock lock(m_bus->clicks->mutex);
    m_bus->clicks->handler = std::move(handler);
}

void DbusNotifier::show(ToastRequest toast)
{
    bool const queued = m_queue.post([bus = m_bus.get(), toast = std::move(toast)] {
        // No bus or no notification server: the toast is dropped, as any failure to show one is.
        if (bus->ready())
            bus->send(toast);
    });
    // A full queue (a page flooding toasts) drops this one.
    if (!queued)
        g_debug("notification dropped: %zu toasts wait for the bus already", max_queued);
}

} // namespace qf::gtk
