#include "toolkit/gtk/gtk_platform.h"

#include "toolkit/gtk/accessible_name.h"
#include "toolkit/gtk/bridge_transport.h"
#include "toolkit/gtk/downloads.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/gtk_window.h"
#include "toolkit/gtk/host_strings.h"
#include "toolkit/gtk/rendering_hints.h"
#include "toolkit/gtk/runtime_dialog.h"
#include "toolkit/gtk/trusted_certificate.h"
#include "toolkit/gtk/web_context.h"
#include "toolkit/launch_activation.h"
#include "toolkit/main_thread_queue.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <mutex>
#include <vector>

namespace qf::gtk {

namespace {

// How long the shell waits at exit for the profile to reach the disk.
constexpr std::chrono::milliseconds profile_flush_limit { 3000 };

class GtkPlatform final : public Platform, private RuntimeWatch {
public:
    explicit GtkPlatform(PlatformOptions options)
        : m_options(std::move(options))
        , m_queue([this] { return wake_queue(); })
    {
    }

    ~GtkPlatform() override
    {
        if (m_fatal_log_handler != 0)
            g_log_remove_handler(nullptr, m_fatal_log_handler);
        for (guint source : m_signal_sources)
            g_source_remove(source);
        close_queue();
        // Every window is gone by now: let the engine end its session and write the profile.
        if (m_web)
            m_web->close_session(profile_flush_limit);
    }

    Result<void> init() override
    {
        // The process's name is the identifier, and so is the window's class, so the window matches
        // the desktop entry's StartupWMClass.
        g_set_prgname(m_options.identifier.c_str());
        m_rendering_hints.set();
        if (!gtk_init_check(nullptr, nullptr)) {
            char const* display = g_getenv("DISPLAY");
            char const* wayland = g_getenv("WAYLAND_DISPLAY");
            std::string name = wayland ? std::string("wayland display ") + wayland
                : display              ? std::string("display ") + display
                                       : std::string("display (DISPLAY and WAYLAND_DISPLAY are unset)");
            return make_error("cannot open the " + name);
        }
        // Set after the display is open: GTK's start-up otherwise takes the name with its first
        // letter capitalised as the class.
        gdk_set_program_class(m_options.identifier.c_str());
        set_accessible_application_name(m_options.display_name);
        // GTK has taken this launch's startup id at the display's opening; a later one comes with
        // a hand-off. Programs that the shell starts must not end, or claim, either.
        g_unsetenv(std::string(startup_id_variable).c_str());
        g_unsetenv(std::string(activation_token_variable).c_str());
        // The engine ends the process through a fatal log message when a web process cannot be
        // launched (no user namespaces for its sandbox, a missing helper). Until the first page
        // has loaded, that is reported like any other start failure of the runtime.
        m_fatal_log_handler = g_log_set_handler(
            nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
            +[](gchar const* domain, GLogLevelFlags level, gchar const* message, gpointer data) {
                auto* self = static_cast<GtkPlatform*>(data);
                if (!self->m_web_starting) {
                    g_log_default_handler(domain, level, message, nullptr);
                    return;
                }
                self->web_process_failed(message ? message : "the web process could not be launched");
            },
            this);
        // A session that ends, or a plain kill, ends the loop the way a closed window does: the
        // services' exit hooks run and the profile is written before the process goes.
        for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
            m_signal_sources.push_back(g_unix_signal_add(
                signal,
                +[](gpointer data) -> gboolean {
                    static_cast<GtkPlatform*>(data)->quit();
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
        return {};
    }

    void run(std::function<void()> on_ready) override
    {
        m_on_ready = std::move(on_ready);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkPlatform*>(data);
                if (auto ready = std::move(self->m_on_ready))
                    ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        if (!m_quit_requested)
            gtk_main();
        close_queue();
    }

    void quit() override
    {
        m_quit_requested = true;
        close_queue();
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }

    bool post(std::function<void()> task) override { return m_queue.post(std::move(task)); }

    Result<std::unique_ptr<Window>> create_window(WindowOptions const& options, WindowEventSink& sink) override
    {
        // A failed attempt leaves m_web null, so the next window tries again. Downloads are
        // connected in this branch because a second connection on the same context would handle
        // each download twice.
        if (!m_web) {
            auto web = create_web_context();
            if (!web)
                return std::unexpected(web.error());
            m_web = std::move(*web);
            handle_downloads(m_web->context(), m_options.folders);
        }
        auto window = GtkWebWindow::create(*m_web, options, sink, icon(), *this);
        if (!window)
            return std::unexpected(window.error());
        // From here until the first page loads, a fatal log message counts as a failed start. Once
        // a page has loaded, later windows no longer set the flag.
        if (!m_web_loaded_once)
            m_web_starting = true;
        return std::unique_ptr<Window>(std::move(*window));
    }

    void emit_to_pages(Window& window, std::string_view event, std::string_view payload) override
    {
        if (WebKitWebView* view = static_cast<GtkWebWindow&>(window).web_view())
            emit_to_page(view, event, payload);
    }

private:
    Result<std::unique_ptr<WebContext>> create_web_context()
    {
        if (!m_options.folders)
            return make_error("no folder for the web profile");
        auto data = m_options.folders->user_folder(UserFolder::Data);
        if (!data)
            return std::unexpected(data.error());
        auto cache = m_options.folders->user_folder(UserFolder::Cache);
        if (!cache)
            return std::unexpected(cache.error());
        return WebContext::create(*m_options.folders,
            WebContextOptions { .data_folder = *data / m_options.identifier,
                .cache_folder = *cache / m_options.identifier,
                .pages = m_options.pages,
                .app_host = m_options.app_host,
                .app_origin = m_options.app_origin,
                .trusted_certificate_pem = trusted_certificate_pem });
    }

    GdkPixbuf* icon()
    {
        // The pixbuf borrows the pixels instead of copying them. They stay valid because m_options
        // is declared before m_icon and so is destroyed after it. A row takes four bytes per
        // pixel: a width of 32 would give a stride of 128.
        if (!m_icon && m_options.icon) {
            auto const& rgba = m_options.icon->rgba;
            m_icon = adopt(
                gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(WindowIcon::width),
                    static_cast<int>(WindowIcon::height), static_cast<int>(WindowIcon::width * 4), nullptr, nullptr));
        }
        return m_icon.get();
    }

    void first_page_loaded() override
    {
        m_web_loaded_once = true;
        m_web_starting = false;
        m_rendering_hints.withdraw();
    }

    void web_process_failed(std::string reason) override
    {
        // Cleared first, so a further fatal message while the failure is being reported takes the
        // default handler instead of entering here again.
        m_web_starting = false;
        // The dialog has no owner and is the only window left on screen.
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            gtk_widget_hide(GTK_WIDGET(item->data));
        g_list_free(windows);
        show_runtime_failure_dialog();
        if (m_options.web_runtime_failed)
            m_options.web_runtime_failed(Error { std::string(runtime_missing_error) + " (" + reason + ")" });
        quit();
    }

    // The queue's wake-up, from any thread: one idle source at a time, since the queue asks only
    // when none is outstanding. g_idle_add_full returns the new source's id, greater than 0
    // (GLib's reference: g_idle_add_full, g_source_attach); 0 would mean no source.
    bool wake_queue()
    {
        std::scoped_lock lock(m_source_mutex);
        m_drain_source = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<GtkPlatform*>(data);
                {
                    // The source may run before its id is stored; the lock waits for that. Forgotten
                    // before the drain: a task that quits must not remove the source running it.
                    std::scoped_lock forget(self->m_source_mutex);
                    self->m_drain_source = 0;
                }
                self->m_queue.drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        return m_drain_source != 0;
    }

    // No task runs after quit (main_thread_queue.h), and no idle source outlives the platform.
    void close_queue()
    {
        m_queue.close();
        std::scoped_lock lock(m_source_mutex);
        if (m_drain_source != 0) {
            g_source_remove(m_drain_source);
            m_drain_source = 0;
        }
    }

    PlatformOptions m_options;
    std::unique_ptr<WebContext> m_web;
    GObjectPtr<GdkPixbuf> m_icon;
    std::function<void()> m_on_ready;
    bool m_quit_requested { false };
    guint m_fatal_log_handler { 0 };
    std::vector<guint> m_signal_sources;
    bool m_web_starting { false };
    bool m_web_loaded_once { false };
    RenderingHints m_rendering_hints;

    std::mutex m_source_mutex;
    guint m_drain_source { 0 }; // the idle source that will drain the queue, if one is outstanding
    MainThreadQueue m_queue;
};

} // namespace

// Touches no display yet: init does that and can return an error, which a constructor could not.
std::unique_ptr<Platform> make_gtk_platform(PlatformOptions options)
{
    return std::make_unique<GtkPlatform>(std::move(options));
}

} // namespace qf::gtk
