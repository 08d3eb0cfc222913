#include "toolkit/gtk/dbus_notifier.h"

#include <gio/gio.h>

#include <string>

namespace qf::gtk {

namespace {

constexpr char const* notifications_name = "org.freedesktop.Notifications";
constexpr char const* notifications_path = "/org/freedesktop/Notifications";
constexpr char const* notifications_interface = "org.freedesktop.Notifications";
constexpr gint capabilities_timeout_ms = 2000;
// Toasts waiting for the bus; a page that floods the queue loses the excess.
constexpr std::size_t max_queued = 256;

} // namespace

// The session-bus connection and what the server said it can do. Only the notifier's thread
// touches it, except `cancel`, which the destructor triggers from any thread so that a call
// waiting for a server that never answers ends at once.
struct DbusNotifier::Bus {
    GDBusConnection* connection { nullptr };
    GCancellable* cancel { g_cancellable_new() };
    bool knows_capabilities { false };
    bool body_markup { false };

    ~Bus()
    {
        if (connection) {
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
        for (auto** capability = capabilities; capability && *capability; ++capability)
            body_markup = body_markup || std::string_view(*capability) == "body-markup";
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
        // A server that reads markup in the body would otherwise turn "<b>" into bold text; the
        // page's text is shown as written.
        g_autofree char* body
            = body_markup ? g_markup_escape_text(toast.body.c_str(), -1) : g_strdup(toast.body.c_str());
        GVariant* parameters = g_variant_new(
            "(susssasa{sv}i)", toast.app_name.c_str(), 0u, "", toast.title.c_str(), body, nullptr, &hints, -1);
        // No callback: sent without waiting for the reply, which nothing uses.
        g_dbus_connection_call(connection, notifications_name, notifications_path, notifications_interface, "Notify",
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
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

void DbusNotifier::show(ToastRequest toast)
{
    // A full queue drops the toast, as any failure to show one is.
    static_cast<void>(m_queue.post([bus = m_bus.get(), toast = std::move(toast)] {
        // No bus or no notification server: the toast is dropped too.
        if (bus->ready())
            bus->send(toast);
    }));
}

} // namespace qf::gtk
