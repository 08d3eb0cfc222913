// The executable's side of the Linux backend (lazy_backend.h): the platform, the notifier and the
// external opener are stand-ins that load the module and then forward to its objects.

#include "toolkit/gtk/external_open.h"
#include "toolkit/gtk/module/backend_entry.h"
#include "toolkit/gtk/module/lazy_backend.h"

#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace qf::gtk {

namespace {

// Loads the module once per process; it is never unloaded, since objects made by it may live
// until the process ends.
Result<BackendEntry const*> backend()
{
    // The static is initialised once, with concurrent first callers waiting for it. A failure is
    // kept as well, so every later call gets the same error without another attempt.
    static Result<BackendEntry const*> const loaded = []() -> Result<BackendEntry const*> {
        std::error_code error;
        // The link gives the executable's real path whatever the working directory: for
        // /opt/app/bin/shell the module is looked for in /opt/app/bin.
        auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return make_error("cannot find this executable: " + error.message());
        auto const path = executable.parent_path() / QUILLFEN_GTK_MODULE_NAME;
        // RTLD_NOW resolves the module's functions here, so a missing one becomes an error to
        // return and not a crash at a later call. RTLD_LOCAL keeps its symbols out of the lookup
        // for other libraries.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            char const* reason = ::dlerror();
            return make_error("cannot load " + path.string() + ": " + (reason ? reason : "unknown error"));
        }
        auto entry = reinterpret_cast<QuillfenGtkBackendEntry>(::dlsym(module, backend_entry_symbol));
        if (!entry)
            return make_error(path.string() + " has no " + backend_entry_symbol);
        return entry();
    }();
    return loaded;
}

// Holds tasks and a quit request until init() has made the real platform, then forwards to it.
// m_mutex guards the switch between the two states.
class LoadingPlatform final : public Platform {
public:
    explicit LoadingPlatform(PlatformOptions options)
        : m_options(std::move(options))
    {
    }

    Result<void> init() override
    {
        // Loading happens before the lock is taken, so post() and quit() on other threads do not
        // wait for it.
        auto entry = backend();
        if (!entry)
            return std::unexpected(entry.error());
        // Uses up m_options, so init() may get past this point only once; a failed load returns
        // earlier and leaves them untouched.
        auto real = (*entry)->make_platform(std::move(m_options));
        {
            // Tasks posted before the module was loaded go first, in their order.
            std::scoped_lock lock(m_mutex);
            // The lock is held until m_real is set. With A and B queued and C posted meanwhile, C
            // waits for the lock and reaches the real platform after A and B.
            for (auto& task : m_early_tasks)
                static_cast<void>(real->post(std::move(task)));
            m_early_tasks.clear();
            // Passed on after the tasks, since each of them was accepted before quit was
            // requested.
            if (m_quit_requested)
                real->quit();
            m_real = std::move(real);
        }
        // Called without the lock, so that code run by init() can call post() or quit() here
        // without a deadlock.
        return m_real->init();
    }

    void run(std::function<void()> on_ready) override
    {
        // The lock is already released when the loop starts; holding it would block post() and
        // quit() for the whole run. Without a real platform this returns at once and on_ready is
        // not called.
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
        // Once quit has been asked for, early tasks are refused, while those already queued are
        // kept for init().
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
    // The pointer stays valid after the lock is released, because m_real is set in init() and not
    // replaced or cleared elsewhere before destruction.
    Platform* loaded()
    {
        std::scoped_lock lock(m_mutex);
        return m_real.get();
    }

    PlatformOptions m_options;
    std::mutex m_mutex;
    std::unique_ptr<Platform> m_real;
    std::deque<std::function<void()>> m_early_tasks;
    bool m_quit_requested { false };
};

// Makes the real notifier at the first call of either method. The members are mutable because the
// const version query may be that first call.
class LazyNotifier final : public Notifier {
public:
    void show(ToastRequest request) override
    {
        // Without the module there is no notification server to reach: dropped, as the contract
        // allows.
        if (auto* real = get())
            real->show(std::move(request));
    }

    [[nodiscard]] unsigned system_major_version() const override
    {
        auto* real = get();
        // 0 stands for no notifier being available.
        return real ? real->system_major_version() : 0;
    }

private:
    Notifier* get() const
    {
        // A failed load also uses up the flag: m_real stays null and later calls do not try again.
        std::call_once(m_once, [this] {
            if (auto entry = backend())
                m_real = (*entry)->make_notifier();
        });
        return m_real.get();
    }

    mutable std::once_flag m_once;
    mutable std::unique_ptr<Notifier> m_real;
};

// Makes the real opener at the first request. A load failure reaches the caller through the done
// callback, or through the result in the case of reveal().
class LazyExternalOpener final : public ExternalOpener {
public:
    void open(std::string target, OpenDone done) override
    {
        auto real = get();
        if (!real) {
            fail(done, real.error());
            return;
        }
        (*real)->open(std::move(target), std::move(done));
    }

    void open_with(std::string program, std::string argument, OpenDone done) override
    {
        auto real = get();
        if (!real) {
            fail(done, real.error());
            return;
        }
        (*real)->open_with(std::move(program), std::move(argument), std::move(done));
    }

    [[nodiscard]] Result<void> reveal(std::string const& folder, std::vector<std::string> const& items) override
    {
        auto real = get();
        if (!real)
            return std::unexpected(real.error());
        return (*real)->reveal(folder, items);
    }

private:
    static void fail(OpenDone const& done, Error const& error)
    {
        // Runs before open() or open_with() returns; an empty callback is skipped.
        if (done)
            done(std::unexpected(error));
    }

    Result<ExternalOpener*> get()
    {
        std::call_once(m_once, [this] {
            auto entry = backend();
            if (!entry) {
                m_error = entry.error();
                return;
            }
            m_real = (*entry)->make_external_opener();
        });
        // After a failed load each call lands here, with the error kept from the first one.
        if (!m_real)
            return std::unexpected(m_error);
        return m_real.get();
    }

    std::once_flag m_once;
    std::shared_ptr<ExternalOpener> m_real;
    Error m_error;
};

} // namespace

std::unique_ptr<Platform> make_platform(PlatformOptions options)
{
    return std::make_unique<LoadingPlatform>(std::move(options));
}

std::unique_ptr<Notifier> make_notifier()
{
    return std::make_unique<LazyNotifier>();
}

std::shared_ptr<ExternalOpener> make_external_opener()
{
    return std::make_shared<LazyExternalOpener>();
}

} // namespace qf::gtk
