#include "toolkit/bridge.h"

#include "toolkit/app.h"
#include "toolkit/permissions.h"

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
        return CommandName {name, {}};
    return CommandName {name.substr(0, bar), name.substr(bar + 1)};
}

// Deeper arguments are refused before parsing: copying or printing JSON recurses per level.
constexpr std::size_t max_args_depth = 128;

bool nesting_within(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Worker thread. Reads the arguments and runs the command.
Result<std::string> run_command(App& app, Service& service, InvokeRequest const& request,
    std::string_view window_label, std::vector<CommandGrant const*> const& grants)
{
    auto const command = split_plugin_command(request.command)->command;
    if (request.args_json.size() > max_args_bytes)
        return make_error(invalid_args_message(command, {}, "the arguments are too large"));
    if (!nesting_within(request.args_json, max_args_depth))
        return make_error(invalid_args_message(command, {}, "the arguments are nested too deeply"));
    auto args = nlohmann::json::parse(request.args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_null())
        args = nlohmann::json::object();
    if (!args.is_object())
        return make_error(invalid_args_message(command, {}, "expected a JSON object"));
    CommandContext context {app, window_label, request.page_url, grants};
    std::optional<Result<nlohmann::json>> result;
    try {
        result = service.call(command, args, context);
    } catch (std::exception const& error) {
        // A service is not meant to throw; one that does must not end the shell.
        return make_error(error.what());
    }
    if (!result)
        return make_error(command_not_found_message(command));
    if (!*result)
        return std::unexpected(result->error());
    return result->value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::string invalid_args_message(std::string_view command, std::string_view argument, std::string_view reason)
{
    std::string text = "invalid args ";
    if (!argument.empty())
        text += "`" + std::string(argument) + "` ";
    text += "for command `" + std::string(command) + "`: " + std::string(reason);
    return text;
}

bool sender_matches_page(url::Url const& sender, url::Url const& page)
{
    // Compared by parts: the serialized origin of a non-special scheme is "null" for all of them.
    return sender.scheme() == page.scheme() && sender.host_type() == page.host_type() && sender.host() == page.host()
        && sender.port() == page.port() && page.has_host();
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

    struct Call {
        InvokeRequest request;
        std::string window_label;
        std::vector<CommandGrant const*> grants;
        InvokeReply reply;
    };
    auto call = std::make_shared<Call>(
        Call {std::move(request), window.label(), std::move(*grants), std::move(reply)});
    bool const submitted = app.workers().submit([&app, service, call] {
        auto answer = run_command(app, *service, call->request, call->window_label, call->grants);
        auto deliver = [call, answer = std::move(answer)]() mutable { call->reply(std::move(answer)); };
        // When the loop has ended there is no page left to answer.
        static_cast<void>(app.post(std::move(deliver)));
    });
    if (!submitted)
        call->reply(make_error(std::string(shutting_down_message)));
}

}  // namespace qf
