#include "toolkit/bridge_message.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qf {

namespace {

bool is_call_id(std::string_view id)
{
    return !id.empty() && id.size() <= 16
        && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<BridgeCall> read_bridge_call(std::string_view message)
{
    auto const id_end = message.find('\n');
    if (id_end == std::string_view::npos || !is_call_id(message.substr(0, id_end)))
        return std::nullopt;
    auto const name_end = message.find('\n', id_end + 1);
    if (name_end == std::string_view::npos)
        return std::nullopt;
    auto name = nlohmann::json::parse(message.substr(id_end + 1, name_end - id_end - 1), nullptr, false);
    if (!name.is_string())
        return std::nullopt;
    return BridgeCall { std::string(message.substr(0, id_end)), name.get<std::string>(), message.substr(name_end + 1) };
}

std::optional<RelayedBridgeCall> read_relayed_bridge_call(std::string_view message)
{
    auto const sender_end = message.find('\n');
    if (sender_end == std::string_view::npos)
        return std::nullopt;
    auto call = read_bridge_call(message.substr(sender_end + 1));
    if (!call)
        return std::nullopt;
    return RelayedBridgeCall { message.substr(0, sender_end), std::move(*call) };
}

std::string bridge_reply_message(std::string_view id, Result<std::string> const& answer)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "r" + std::string.
    std::string text(1, 'r');
    text.append(id);
    text.append(answer ? "\n1" : "\n0");
    text.append(answer ? *answer : answer.error().message);
    return text;
}

std::string bridge_event_message(std::string_view event, std::string_view payload)
{
    std::string text(1, 'e');
    text.append(event);
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.push_back('\n');
    text.append(payload);
    return text;
}

std::string bridge_message_json(std::string_view message)
{
    return nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace qf
