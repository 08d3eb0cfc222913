#include "toolkit/bridge.h"

#include "toolkit/app.h"
#include "toolkit/permissions.h"

#include <memory>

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
        return CommandName {name, {}};
    return CommandName {name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace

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

void dispatch_invoke(App& app, Window& window, InvokeRequest request, InvokeReply reply)
{
    auto grants = checkCommand(*app.bundle().permissions, request.command, window.label(), window.label(),
        request.page_url);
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

    struct Call {
        InvokeRequest request;
        std::string window_label;
        std::vector<CommandGrant const*> grants;
        InvokeReply reply;
    };
    auto call = std::make_shared<Call>(
        Call {std::move(request), window.label(), std::move(*grants), std::move(reply)});
    bool const submitted = app.workers().submit([&app, service, call] {
        Result<std::string> answer = make_error("invalid args: not a JSON object");
        auto args = nlohmann::json::parse(call->request.args_json, nullptr, /*allow_exceptions=*/false);
        if (!args.is_discarded() && (args.is_object() || args.is_null())) {
            if (args.is_null())
                args = nlohmann::json::object();
            auto const command = split_plugin_command(call->request.command)->command;
            CommandContext context {app, call->window_label, call->request.page_url, call->grants};
            auto result = service->call(command, args, context);
            if (!result)
                answer = make_error(command_not_found_message(command));
            else if (!*result)
                answer = std::unexpected(result->error());
            else
                answer = result->value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        auto deliver = [call, answer = std::move(answer)]() mutable { call->reply(std::move(answer)); };
        // When the loop has ended there is no page left to answer.
        static_cast<void>(app.post(std::move(deliver)));
    });
    if (!submitted)
        call->reply(make_error("the shell is shutting down"));
}

}  // namespace qf
