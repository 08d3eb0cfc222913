/*
 * Implements the shell's core: a builder puts the services, backend and set-up step together, and
 * the resulting object owns them with the windows and worker pool. Building starts the services,
 * then initialises the backend; running hands control to the backend's loop until it quits and
 * then calls the exit hooks. Window events come in from the backend and fan out to the services in
 * registration order, and the window list shrinks only after they have all seen a destruction.
 * Events for pages travel the other way, posted to the main thread and filtered per window.
 */
#include "toolkit/app.h"

#include "toolkit/bridge.h"

#include <algorithm>

namespace qf {

namespace {
constexpr std::size_t worker_threads = 2;
}

App::App(std::unique_ptr<Platform> platform, Bundle bundle, std::vector<std::string> args,
    std::vector<std::unique_ptr<Service>> services, SetupStep setup)
    : m_platform(std::move(platform))
    , m_bundle(std::move(bundle))
    , m_args(std::move(args))
    , m_services(std::move(services))
    , m_setup(std::move(setup))
    , m_workers(std::make_unique<TaskQueue>(TaskQueue::Options { .threads = worker_threads }))
{
}

App::~App()
{
    // Workers may still post answers; stop them before the windows and the backend go.
    m_workers.reset();
    // Windows go while the services and the platform still exist; the remaining members then
    // follow in reverse order of declaration, the platform last.
    m_windows.clear();
}

int App::run(std::function<void(Error const&)> setup_failed)
{
    m_platform->run([this, setup_failed = std::move(setup_failed)] {
        // The record declares no windows, so the set-up step opens the first one.
        if (!m_setup)
            return;
        auto result = m_setup(*this);
        if (!result)
            setup_failed(result.error());
    });
    for (auto& service : m_services)
        service->on_exit(*this);
    return 0;
}

Window* App::window(std::string_view label)
{
    for (auto& window : m_windows) {
        if (window->label() == label)
            return window.get();
    }
    return nullptr;
}

// Returns a snapshot, so a caller's loop survives changes to the window list. The pointers don't
// own: each is valid only until that window's destruction has been handled.
std::vector<Window*> App::windows()
{
    std::vector<Window*> result;
    result.reserve(m_windows.size());
    for (auto& window : m_windows)
        result.push_back(window.get());
    return result;
}

Result<Window*> App::create_window(WindowOptions options)
{
    if (window(options.label))
        return make_error("a window with the label `" + options.label + "` already exists");
    auto const visibility = options.visibility;
    // Service scripts go after the caller's own, in registration order, and must be in the options
    // before the backend creates the window.
    for (auto& service : m_services) {
        for (auto& script : service->scripts())
            options.top_frame_scripts.push_back(std::move(script));
    }
    auto created = m_platform->create_window(options, *this);
    if (!created)
        return std::unexpected(created.error());
    Window* window = created->get();
    // Stored before the hooks run, so a service can already find the window by its label. Moving
    // the owner leaves the raw pointer valid.
    m_windows.push_back(std::move(*created));
    // Services see the window before its first frame, so a restored placement never jumps.
    for (auto& service : m_services)
        service->on_window_created(*this, *window);
    if (visibility == Visibility::Shown) {
        ignore_failure(window->show());
        ignore_failure(window->set_focus());
    }
    return window;
}

Service* App::service(std::string_view name)
{
    for (auto& service : m_services) {
        if (service->name() == name)
            return service.get();
    }
    return nullptr;
}

void App::exit()
{
    m_platform->quit();
}

void App::window_event(Window& window, WindowEvent const& event)
{
    for (auto& service : m_services)
        service->on_window_event(*this, window, event);
    if (std::holds_alternative<WindowDestroyed>(event)) {
        // Destroys the window object, so `window` must not be used after this. When it was the
        // last one, the exit hooks in run() find no windows left.
        std::erase_if(m_windows, [&window](auto const& w) { return w.get() == &window; });
        if (m_windows.empty())
            m_platform->quit();
    }
}

void App::invoke(Window& window, InvokeRequest request, InvokeReply reply)
{
    dispatch_invoke(*this, window, std::move(request), std::move(reply));
}

Builder::Builder(std::unique_ptr<Platform> platform)
    : m_platform(std::move(platform))
{
}

Builder& Builder::register_service(std::unique_ptr<Service> service)
{
    m_services.push_back(std::move(service));
    return *this;
}

Builder& Builder::setup(SetupStep step)
{
    m_setup = std::move(step);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(Bundle bundle, std::vector<std::string> args)
{
    // Compares each service with those before it: for names a, b, a the clash shows at i = 2, j =
    // 0. Lookup by name returns the first match, so a duplicate could never be reached.
    for (std::size_t i = 0; i < m_services.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (m_services[i]->name() == m_services[j]->name())
                return make_error("service `" + std::string(m_services[i]->name()) + "` is registered twice");
        }
    }
    // Moves the builder's parts out, so a builder can build only once.
    std::unique_ptr<App> app(
        new App(std::move(m_platform), std::move(bundle), std::move(args), std::move(m_services), std::move(m_setup)));
    app->m_events.set_page_sink([app = app.get()](std::string_view event, std::string_view payload) {
        // The views may not outlive this call, while the posted task runs later, so it takes
        // copies.
        std::string name(event);
        std::string text(payload);
        ignore_failure(app->post([app, name = std::move(name), text = std::move(text)] {
            // The permission lists decide which pages hear the shell's events; the backend only
            // delivers them.
            auto const* lists = app->bundle().permissions;
            // Windows are listed when the task runs, so one closed since the event was emitted is
            // skipped. Without permission lists no page hears anything.
            for (auto* window : app->windows()) {
                if (lists && page_may_listen(*lists, *window))
                    app->m_platform->emit_to_pages(*window, name, text);
            }
        }));
    });
    // Services start before the window system is touched: a second process hands over and ends
    // without ever connecting to the display.
    for (auto& service : app->m_services) {
        auto started = service->start(*app);
        if (!started)
            return std::unexpected(started.error());
    }
    auto initialised = app->m_platform->init();
    if (!initialised)
        return std::unexpected(initialised.error());
    return app;
}

} // namespace qf
