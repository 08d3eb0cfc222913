#include "toolkit/bridge_page.h"

#include "toolkit/bridge.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qf {

namespace {

// Defined before the page's own scripts: not enumerable, not writable, not configurable, frozen.
// The functions it uses are taken now, so that page scripts that replace them later change
// nothing. Oversized and excess calls are refused here already, without a round trip.
constexpr std::string_view page_template = R"js((() => {
@TRANSPORT@
  const PromiseType = Promise;
  const MapType = Map;
  const SetType = Set;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const maxArgs = @MAX_ARGS@;
  const maxInFlight = @MAX_IN_FLIGHT@;
  const busy = @BUSY@;
  const unreadable = @UNREADABLE@;
  const tooLarge = [@TOO_LARGE@];
  const pending = new MapType();
  const listeners = new MapType();
  let next = 1;
  const answer = (text) => {
    const end = text.indexOf('\n');
    const id = +text.slice(1, end);
    const settle = pending.get(id);
    if (end < 0 || !settle) return;
    pending.delete(id);
    if (text[end + 1] !== '1') return settle[1](text.slice(end + 2));
    let value;
    try { value = parse(text.slice(end + 2)); } catch (e) { return settle[1](unreadable); }
    settle[0](value);
  };
  const deliver = (text) => {
    const end = text.indexOf('\n');
    const handlers = listeners.get(text.slice(1, end));
    if (end < 0 || !handlers) return;
    let payload;
    try { payload = parse(text.slice(end + 1)); } catch (e) { return; }
    for (const handler of handlers) {
      try { handler(payload); } catch (e) { }
    }
  };
  receive((text) => {
    if (text[0] === 'r') answer(text);
    else if (text[0] === 'e') deliver(text);
  });
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const commandText = toText(command);
    const name = stringify(commandText);
    let text = stringify(args === undefined ? null : args);
    if (typeof text !== 'string') text = 'null';
    if (text.length > maxArgs) return reject(tooLarge[0] + commandText.slice(commandText.indexOf('|') + 1) + tooLarge[1]);
    if (pending.size >= maxInFlight) return reject(busy);
    const id = next++;
    pending.set(id, [resolve, reject]);
    post(id + '\n' + name + '\n' + text);
  });
  const on = (event, handler) => {
    const name = toText(event).replace(/\n/g, ' ');
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, handlers = new SetType());
    handlers.add(handler);
    return () => { handlers.delete(handler); };
  };
  Object.defineProperty(window, '__QUILLFEN_INTERNALS__', {
    value: Object.freeze({ invoke, listen: on }), enumerable: false, writable: false, configurable: false,
  });
})();
)js";

void replace(std::string& text, std::string_view mark, std::string_view value)
{
    if (auto const at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), value);
}

// The refusal of oversized arguments as the shell words it, cut where the command goes.
std::string too_large_parts()
{
    constexpr std::string_view mark = "@COMMAND@";
    std::string const text = invalid_args_message(mark, {}, args_too_large_reason);
    auto const at = text.find(mark);
    return bridge_message_json(text.substr(0, at)) + ", " + bridge_message_json(text.substr(at + mark.size()));
}

bool is_call_id(std::string_view id)
{
    return !id.empty() && id.size() <= 16
        && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string bridge_page_script(std::string_view transport)
{
    std::string script(page_template);
    replace(script, "@TRANSPORT@", transport);
    replace(script, "@MAX_ARGS@", std::to_string(max_args_bytes));
    replace(script, "@MAX_IN_FLIGHT@", std::to_string(max_calls_in_flight));
    replace(script, "@BUSY@", bridge_message_json(too_many_calls_message));
    replace(script, "@UNREADABLE@", bridge_message_json(unreadable_answer_message));
    replace(script, "@TOO_LARGE@", too_large_parts());
    return script;
}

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

bool bridge_sender_is_page(std::string_view sender, std::optional<url::Url> const& page)
{
    if (!page)
        return false;
    if (sender == page->href())
        return page->has_host();
    auto parsed = url::Url::parse(sender);
    return parsed && sender_matches_page(*parsed, *page);
}

} // namespace qf
