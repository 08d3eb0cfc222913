#include "toolkit/linux/gtk_module_loader.h"

#include "toolkit/build_stamp.h"
#include "toolkit/gtk/module_entry.h"
#include "toolkit/main_thread_queue.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>

namespace qf {

namespace {

// The module beside this executable, loaded once per process.
Result<gtk::ModuleEntry const*> backend()
{
    // The language serializes the initialization of a function-local static, so threads that come
    // here together wait for one load and see the same result, success or error.
    static Result<gtk::ModuleEntry const*> const loaded = []() -> Result<gtk::ModuleEntry const*> {
        std::error_code error;
        auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return make_error("cannot find this executable: " + error.message());
        return load_gtk_module(executable.parent_path() / QUILLFEN_GTK_MODULE_NAME, build_stamp);
    }();
    return loaded;
}

class LoadingPlatform final : public Platform {
public:
    explicit LoadingPlatform(PlatformOptions options)
        : m_options(std::move(options))
    {
    }

    Result<void> init() override
    {
        auto entry = backend();
        if (!entry)
            return std::unexpected(entry.error());
        // Empties m_options, so an init() that got this far must not be repeated; when the load
        // fails above, the options are still intact.
        auto real = (*entry)->make_platform(std::move(m_options));
        {
            // Tasks posted before the module was loaded go first, in their order. The module's
            // loop refuses a task only once it is closed, and then none would have run anyway.
            std::scoped_lock lock(m_mutex);
            // Done under the lock, so a post() from another thread waits and then lands behind the
            // early tasks, not in a queue that has already been emptied.
            ignore_failure(
                m_early_tasks.hand_over([&real](MainThreadQueue::Task task) { return real->post(std::move(task)); }));
            // A quit that came too early is replayed before m_real becomes visible to other
            // threads.
            if (m_quit_requested)
                real->quit();
            m_real = std::move(real);
        }
        // Called outside the lock: should the real init() post through this object on the same
        // thread, it would otherwise deadlock on m_mutex.
        return m_real->init();
    }

    void run(std::function<void()> on_ready) override
    {
        // Returns at once, without calling on_ready, when init() has made no real platform.
        if (auto* real = loaded())
            real->run(std::move(on_ready));
    }

    void quit() override
    {
        // The loop's own rule for tasks after quit holds for those posted before it existed. They
        // are destroyed outside the lock, since their captures may post.
        m_early_tasks.close();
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
        return m_early_tasks.post(std::move(task));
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
    // Locks only to read the pointer. The caller then uses the platform unlocked, so a long run()
    // does not hold up post() and quit().
    Platform* loaded()
    {
        std::scoped_lock lock(m_mutex);
        return m_real.get();
    }

    PlatformOptions m_options;
    std::mutex m_mutex;
    std::unique_ptr<Platform> m_real;
    MainThreadQueue m_early_tasks; // no waker: held until the module's loop exists
    bool m_quit_requested { false };
};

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
        // This query can load the module too; 0 stands for a version that cannot be had.
        auto* real = get();
        return real ? real->system_major_version() : 0;
    }

    // Kept until the module is loaded for the first toast, so setting it loads nothing.
    void set_click_handler(ToastClickHandler handler) override { m_click_handler = std::move(handler); }

private:
    Notifier* get() const
    {
        // The one attempt also fixes the click handler: one set later stays in m_click_handler and
        // does not reach the real notifier. After a failed load get() goes on returning null.
        std::call_once(m_once, [this] {
            if (auto entry = backend()) {
                m_real = (*entry)->make_notifier();
                if (m_real && m_click_handler)
                    m_real->set_click_handler(m_click_handler);
            }
        });
        return m_real.get();
    }

    ToastClickHandler m_click_handler; // set before the first toast, read once after
    mutable std::once_flag m_once;
    mutable std::unique_ptr<Notifier> m_real;
};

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
        if (done)
            done(std::unexpected(error));
    }

    // call_once makes other threads wait until m_real or m_error is written, which is why both can
    // be read below without a lock.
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
        if (!m_real)
            return std::unexpected(m_error);
        return m_real.get();
    }

    std::once_flag m_once;
    std::shared_ptr<ExternalOpener> m_real;
    Error m_error;
};

} // namespace

Result<gtk::ModuleEntry const*> load_gtk_module(std::filesystem::path const& path, char const* executable_stamp)
{
    // RTLD_NOW resolves the module's function references here, so a missing symbol fails this call
    // and not some later one; RTLD_LOCAL keeps the module's symbols out of the lookups of
    // libraries loaded afterwards.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        char const* reason = ::dlerror();
        return make_error("cannot load " + path.string() + ": " + (reason ? reason : "unknown error"));
    }
    auto entry = reinterpret_cast<QuillfenGtkModuleEntry>(::dlsym(module, gtk::module_entry_symbol));
    if (!entry) {
        ::dlclose(module);
        return make_error(path.string() + " has no " + gtk::module_entry_symbol);
    }
    char const* module_stamp = nullptr;
    auto const* table = entry(executable_stamp, &module_stamp);
    if (!table) {
        // The text is put together before dlclose(), since module_stamp may point into the
        // module's own memory.
        auto error = make_error(path.string() + " was built with another build of this program (module build "
            + (module_stamp ? module_stamp : "unknown") + ", executable build " + executable_stamp
            + "); install the executable and its modules from one build");
        ::dlclose(module);
        return error;
    }
    return table;
}

std::unique_ptr<Platform> make_module_platform(PlatformOptions options)
{
    return std::make_unique<LoadingPlatform>(std::move(options));
}

std::unique_ptr<Notifier> make_module_notifier()
{
    return std::make_unique<LazyNotifier>();
}

std::shared_ptr<ExternalOpener> make_module_external_opener()
{
    return std::make_shared<LazyExternalOpener>();
}

} // namespace qf
