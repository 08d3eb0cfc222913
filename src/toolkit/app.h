#pragma once

// The running shell: services in start order, windows by label, the event bus, the bridge and the
// worker pool, over one backend.

#include "toolkit/bundle.h"
#include "toolkit/event_bus.h"
#include "toolkit/platform/platform.h"
#include "toolkit/result.h"
#include "toolkit/service.h"
#include "toolkit/task_queue.h"

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qf {

class App;
using SetupStep = std::function<Result<void>(App&)>;

// Fatal start-up messages.
inline constexpr std::string_view build_error_prefix = "error while running the Quillfen desktop app";
inline constexpr std::string_view setup_error_prefix = "Failed to setup app: ";

class App final : public WindowEventSink {
public:
    ~App() override;
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    // Main thread. Runs the event loop; when it is ready, the set-up step runs, and its error
    // goes to `setup_failed` (which is expected not to return). After the loop has ended the
    // services get their exit hook in start order. Returns the exit status.
    int run(std::function<void(Error const&)> setup_failed);

    // Any thread.
    [[nodiscard]] Bundle const& bundle() const { return m_bundle; }
    [[nodiscard]] EventBus& events() { return m_events; }
    [[nodiscard]] std::span<std::string const> args() const { return m_args; }
    [[nodiscard]] bool post(std::function<void()> task) { return m_platform->post(std::move(task)); }
    [[nodiscard]] TaskQueue& workers() { return *m_workers; }

    // Worker threads only (never the main thread): runs `task` on the main thread and waits for
    // its value. Nothing when the loop has ended. The caller must hold no lock the main thread
    // may take.
    template <class F>
    using MainResult
        = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>;

    template <class F> [[nodiscard]] auto run_on_main(F task) -> std::optional<MainResult<F>>
    {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        bool const posted = post([promise, task = std::move(task)]() mutable {
            if constexpr (std::is_void_v<R>) {
                task();
                promise->set_value();
            } else {
                promise->set_value(task());
            }
        });
        if (!posted)
            return std::nullopt;
        // A task dropped by a loop that ends breaks the promise instead of hanging the worker.
        try {
            if constexpr (std::is_void_v<R>) {
                future.get();
                return std::monostate {};
            } else {
                return future.get();
            }
        } catch (std::future_error const&) {
            return std::nullopt;
        }
    }

    // Main thread.
    [[nodiscard]] Window* window(std::string_view label);
    [[nodiscard]] std::vector<Window*> windows();
    [[nodiscard]] Result<Window*> create_window(WindowOptions);
    [[nodiscard]] Service* service(std::string_view name);
    [[nodiscard]] std::span<std::unique_ptr<Service> const> services() const { return m_services; }
    // Ends the event loop; the exit hooks run as for a closed last window.
    void exit();

    // WindowEventSink.
    void window_event(Window&, WindowEvent const&) override;
    void invoke(Window&, InvokeRequest, InvokeReply) override;

private:
    friend class Builder;
    App(std::unique_ptr<Platform>, Bundle, std::vector<std::string> args, std::vector<std::unique_ptr<Service>>,
        SetupStep);

    std::unique_ptr<Platform> m_platform;
    Bundle m_bundle;
    std::vector<std::string> m_args;
    // Declared before the services so it outlives them: a service's own thread may still emit an
    // event while the service is being destroyed.
    EventBus m_events;
    std::vector<std::unique_ptr<Service>> m_services;
    SetupStep m_setup;
    std::vector<std::unique_ptr<Window>> m_windows;
    std::unique_ptr<TaskQueue> m_workers;
};

// Assembles the shell. Registration order is start order.
class Builder {
public:
    explicit Builder(std::unique_ptr<Platform>);

    // Appends a service; a second service with the same name is refused at build().
    Builder& register_service(std::unique_ptr<Service>);
    // Replaces the default set-up step, which does nothing.
    Builder& setup(SetupStep);

    // Starts the services in registration order, then connects the backend to the window system.
    // The single-instance service, first in order, may end a second process inside this call.
    [[nodiscard]] Result<std::unique_ptr<App>> build(Bundle, std::vector<std::string> args);

private:
    std::unique_ptr<Platform> m_platform;
    std::vector<std::unique_ptr<Service>> m_services;
    SetupStep m_setup;
};

} // namespace qf
