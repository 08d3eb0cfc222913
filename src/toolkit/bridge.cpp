#include "toolkit/bridge.h"

#include "toolkit/app.h"
#include "toolkit/bridge_args.h"
#include "toolkit/permissions.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace qf {

namespace {

struct CommandName {
    std::string_view service;
    std::string_view command;
};

std::optional<CommandName> split_plugin_command(std::string_view name)
{
    if (!name.starts_with(plugin_prefix))
        return std::nullopt;
    name.remove_prefix(plugin_prefix.size());
    auto bar = name.find('|');
    if (bar == std::string_view::npos)
        return CommandName { name, {} };
    return CommandName { name.substr(0, bar), name.substr(bar + 1) };
}

// The answer as the page receives it: the result as JSON text, or the error.
Result<std::string> serialize(Result<nlohmann::json> result)
{
    if (!result)
        return std::unexpected(result.error());
    return result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs a command that answers when its call returns.
Result<nlohmann::json> run_now(
    Service& service, std::string_view command, nlohmann::json const& args, CommandContext const& context)
{
    try {
        auto result = service.call(command, args, context);
        return result ? std::move(*result) : make_error(command_not_found_message(command));
    } catch (std::exception const& error) {
        // A service is not meant to throw; one that does must not end the shell.
        return make_error(error.what());
    }
}

// Main thread. A command that answers at once: read, run and answered here.
void run_at_once(App& app, Service& service, std::string_view command, InvokeRequest const& request,
    std::string_view window_label, std::vector<CommandGrant const*> grants, InvokeReply const& reply)
{
    auto args = read_call_args(command, request.args_json);
    if (!args) {
        reply(std::unexpected(args.error()));
        return;
    }
    CommandContext context { app, window_label, request.page_url, std::move(grants) };
    reply(serialize(run_now(service, command, *args, context)));
}

// Worker thread. Reads the arguments and runs the command; `answer` gets its result once, here or,
// for a command that answers later, from whichever thread finishes it.
void run_command(App& app, Service& service, InvokeRequest const& request, std::string_view window_label,
    std::vector<CommandGrant const*> const& grants, CommandAnswer answer)
{
    auto const command = split_plugin_command(request.command)->command;
    auto args = read_call_args(command, request.args_json);
    if (!args) {
        answer(std::unexpected(args.error()));
        return;
    }
    CommandContext context { app, window_label, request.page_url, grants };
    if (!service.answers_later(command)) {
        answer(run_now(service, command, *args, context));
        return;
    }
    // Whoever comes first answers: the service, or this function when the service throws.
    struct Once {
        std::atomic_flag answered;
        CommandAnswer answer;
    };
    auto once = std::make_shared<Once>();
    once->answer = std::move(answer);
    auto answer_once = [once](Result<nlohmann::json> result) {
        if (!once->answered.test_and_set())
            once->answer(std::move(result));
    };
    try {
        service.call_later(command, *args, context, answer_once);
    } catch (std::exception const& error) {
        answer_once(make_error(error.what()));
    }
}

} // namespace

std::string acl_refusal_message(std::string_view command_name)
{
    return "Command " + std::string(command_name) + " not allowed by ACL";
}

std::string plugin_not_found_message(std::string_view service)
{
    return "plugin " + std::string(service) + " not found";
}

std::string command_not_found_message(std::string_view command)
{
    return "Command " + std::string(command) + " not found";
}

bool sender_matches_page(url::Url const& sender, url::Url const& page)
{
    // Compared by parts: the serialized origin of a non-special scheme is "null" for all of them.
    return sender.scheme() == page.scheme() && sender.host_type() == page.host_type() && sender.host() == page.host()
        && sender.port() == page.port() && page.has_host();
}

bool page_may_listen(PermissionLists const& lists, Window const& window)
{
    auto const page = window.url();
    return page && check_command(lists, listen_command, window.label(), window.label(), *page).has_value();
}

void dispatch_invoke(App& app, Window& window, InvokeRequest request, InvokeReply reply)
{
    auto grants
        = check_command(*app.bundle().permissions, request.command, window.label(), window.label(), request.page_url);
    if (!grants) {
        reply(std::unexpected(grants.error()));
        return;
    }
    auto name = split_plugin_command(request.command);
    if (!name) {
        // The shell defines no commands of its own.
        reply(make_error(command_not_found_message(request.command)));
        return;
    }
    Service* service = app.service(name->service);
    if (!service) {
        reply(make_error(plugin_not_found_message(name->service)));
        return;
    }

    // The permission check above comes first for every call; only what it lets through is run.
    if (service->answers_at_once(name->command) && request.args_json.size() <= max_at_once_args_bytes) {
        run_at_once(app, *service, name->command, request, window.label(), std::move(*grants), reply);
        return;
    }

    struct Call {
        InvokeRequest request;
        std::string window_label;
        std::vector<CommandGrant const*> grants;
        InvokeReply reply;
    };
    auto call
        = std::make_shared<Call>(Call { std::move(request), window.label(), std::move(*grants), std::move(reply) });
    bool const submitted = app.workers().post([&app, service, call] {
        // The answer may come from another thread once this worker has moved on; the services
        // that answer later end those threads before the app goes.
        CommandAnswer answer = [&app, call](Result<nlohmann::json> result) {
            auto deliver = [call, answer = serialize(std::move(result))]() mutable { call->reply(std::move(answer)); };
            // When the loop has ended there is no page left to answer: the answer goes with its task.
            if (!app.post(std::move(deliver)))
                return;
        };
        run_command(app, *service, call->request, call->window_label, call->grants, std::move(answer));
    });
    if (!submitted)
        call->reply(make_error(std::string(shutting_down_message)));
}

std::optional<url::Url> const& PageAddressCache::page(std::string_view engine_text)
{
    if (!m_filled || engine_text != m_text) {
        m_text.assign(engine_text);
        m_page = engine_text.empty() ? std::nullopt : url::Url::parse(engine_text);
        m_filled = true;
        ++m_parses;
    }
    return m_page;
}

} // namespace qf
