// The executable's side of the GTK backend: make_platform returns a platform that loads the
// window-system module (GTK, WebKitGTK) only when it connects to the display. Until then the
// process has loaded neither library, so a later process that hands over and ends never pays for
// them.

#include "toolkit/gtk/module/module_entry.h"

#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace qf::gtk {

namespace {

class LoadingPlatform final : public Platform {
public:
    explicit LoadingPlatform(PlatformOptions options)
        : m_options(std::move(options))
    {
    }

    ~LoadingPlatform() override
    {
        // The real platform's code lives in the module, which therefore stays loaded for the
        // rest of the process: exit hooks and static destructors may still run it.
        std::scoped_lock lock(m_mutex);
        m_real.reset();
    }

    Result<void> init() override
    {
        auto factory = load_factory();
        if (!factory)
            return std::unexpected(factory.error());
        auto real = (*factory)(std::move(m_options));
        {
            // Tasks posted before the module was loaded go first, in their order.
            std::scoped_lock lock(m_mutex);
            for (auto& task : m_early_tasks)
                static_cast<void>(real->post(std::move(task)));
            m_early_tasks.clear();
            if (m_quit_requested)
                real->quit();
            m_real = std::move(real);
        }
        return m_real->init();
    }

    void run(std::function<void()> on_ready) override
    {
        if (auto* real = loaded())
            real->run(std::move(on_ready));
    }

    void quit() override
    {
        std::scoped_lock lock(m_mutex);
        if (m_real)
            m_real->quit();
        else
            m_quit_requested = true;
    }

    bool post(std::function<void()> task) override
    {
        std::scoped_lock lock(m_mutex);
        if (m_real)
            return m_real->post(std::move(task));
        if (m_quit_requested)
            return false;
        m_early_tasks.push_back(std::move(task));
        return true;
    }

    Result<std::unique_ptr<Window>> create_window(WindowOptions const& options, WindowEventSink& sink) override
    {
        auto* real = loaded();
        if (!real)
            return make_error("the window system is not connected");
        return real->create_window(options, sink);
    }

    void emit_to_pages(Window& window, std::string_view event, std::string_view payload) override
    {
        if (auto* real = loaded())
            real->emit_to_pages(window, event, payload);
    }

private:
    Platform* loaded()
    {
        std::scoped_lock lock(m_mutex);
        return m_real.get();
    }

    static Result<PlatformFactory> load_factory()
    {
        std::error_code error;
        auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return make_error("cannot find this executable: " + error.message());
        auto const path = executable.parent_path() / QUILLFEN_GTK_MODULE_NAME;
        // Never unloaded (see the destructor).
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            char const* reason = ::dlerror();
            return make_error("cannot load " + path.string() + ": " + (reason ? reason : "unknown error"));
        }
        auto entry = reinterpret_cast<QuillfenGtkPlatformFactoryEntry>(::dlsym(module, platform_factory_symbol));
        if (!entry)
            return make_error(path.string() + " has no " + platform_factory_symbol);
        return entry();
    }

    PlatformOptions m_options;
    std::mutex m_mutex;
    std::unique_ptr<Platform> m_real;
    std::deque<std::function<void()>> m_early_tasks;
    bool m_quit_requested { false };
};

} // namespace

std::unique_ptr<Platform> make_platform(PlatformOptions options)
{
    return std::make_unique<LoadingPlatform>(std::move(options));
}

} // namespace qf::gtk
