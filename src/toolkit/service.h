#pragma once

// A service of the shell: a name, start code, scripts for every page, commands for the bridge and
// hooks for run-loop and window events. Registration order is start order.

#include "toolkit/platform/window_options.h"
#include "toolkit/result.h"
#include "url/url.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class App;
class Window;
struct CommandGrant;

// What a command learns about its caller. The grants are those that let the call through.
struct CommandContext {
    App& app;
    std::string_view window_label;
    url::Url const& page_url;
    std::vector<CommandGrant const*> grants;
};

// Answers one command that runs on past its call: exactly once, from any thread.
using CommandAnswer = std::function<void(Result<nlohmann::json>)>;

class Service {
public:
    virtual ~Service() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;

    // Main thread, while the shell is built, before any window exists. An error stops start-up.
    // A service may end the process here (the single-instance hand-off does).
    [[nodiscard]] virtual Result<void> start(App&) { return {}; }

    // Scripts injected at document start into every top-level page of every window.
    [[nodiscard]] virtual std::vector<std::string> scripts() const { return {}; }

    // Runs a bridge command on a worker thread (on the main thread for one that answers_at_once()),
    // after the permission check. Nothing means the service has no such command. Errors go back to
    // the page as their text.
    [[nodiscard]] virtual std::optional<Result<nlohmann::json>> call(
        std::string_view /*command*/, nlohmann::json const& /*args*/, CommandContext const&)
    {
        return std::nullopt;
    }

    // True for a command whose answer needs no worker: it waits for nothing (no lock held for
    // long, no call into the system that can stall, no run_on_main()) and does little work. The
    // bridge then runs its call() on the main thread right after the permission check and answers
    // the page in the same turn of the loop, without the round trip through the worker pool.
    // Calls with large arguments still go to a worker, whose parse cannot hold up the window.
    [[nodiscard]] virtual bool answers_at_once(std::string_view /*command*/) const { return false; }

    // True for a command that waits on something outside the shell (a program the desktop
    // launches): the bridge runs it through call_later(), so that no worker thread waits for it
    // and no other command waits behind it.
    [[nodiscard]] virtual bool answers_later(std::string_view /*command*/) const { return false; }

    // Worker thread, after the permission check, for a command that answers_later(). Starts the
    // command and returns at once; `answer` receives the result, errors as for call(). The
    // context is valid only during this call.
    virtual void call_later(
        std::string_view /*command*/, nlohmann::json const& /*args*/, CommandContext const&, CommandAnswer answer)
    {
        answer(make_error("this command does not answer later"));
    }

    // Main thread. A window has been created (not yet shown by the core).
    virtual void on_window_created(App&, Window&) { }
    // Main thread. Moved, resized, close requested, destroyed.
    virtual void on_window_event(App&, Window&, WindowEvent const&) { }
    // Main thread, once, after the event loop has ended and before the process exits.
    virtual void on_exit(App&) { }
};

} // namespace qf
