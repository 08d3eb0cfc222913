#include "toolkit/win32/webview2_bridge.h"

#include "toolkit/bridge.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qf::win32 {

namespace {

// Defined before the page's own scripts: not enumerable, not writable, not configurable, frozen.
// The functions it uses are taken now, so that page scripts that replace them later change
// nothing. Oversized and excess calls are refused here already, without a round trip.
constexpr std::string_view internals_template = R"js((() => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listen = channel.addEventListener.bind(channel);
  const PromiseType = Promise;
  const MapType = Map;
  const SetType = Set;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const maxArgs = @MAX_ARGS@;
  const maxInFlight = @MAX_IN_FLIGHT@;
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
    try { value = parse(text.slice(end + 2)); } catch (e) { return settle[1]('the shell sent an unreadable answer'); }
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
  listen('message', (event) => {
    const text = event.data;
    if (typeof text !== 'string') return;
    if (text[0] === 'r') answer(text);
    else if (text[0] === 'e') deliver(text);
  });
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const commandText = toText(command);
    const name = stringify(commandText);
    let text = stringify(args === undefined ? null : args);
    if (typeof text !== 'string') text = 'null';
    if (text.length > maxArgs) {
      return reject('invalid args for command `' + commandText.slice(commandText.indexOf('|') + 1) + '`: the arguments are too large');
    }
    if (pending.size >= maxInFlight) return reject('too many calls in flight');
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

void replace(std::string& text, std::string_view mark, std::string const& value)
{
    if (auto const at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), value);
}

} // namespace

std::string webview2_internals_script()
{
    std::string script(internals_template);
    replace(script, "@MAX_ARGS@", std::to_string(max_args_bytes));
    replace(script, "@MAX_IN_FLIGHT@", std::to_string(webview2_max_calls_in_flight));
    return top_frame_only(script);
}

std::string top_frame_only(std::string_view script)
{
    // window.top cannot be redefined by any page, and comparing it works across origins. The
    // block keeps the script's own declarations out of the page's global scope, and the line
    // breaks keep a last-line comment from swallowing the closing brace.
    return "if (window === window.top) {\n" + std::string(script) + "\n}\n";
}

std::optional<BridgeCall> read_bridge_call(std::string_view message)
{
    auto const id_end = message.find('\n');
    if (id_end == 0 || id_end == std::string_view::npos || id_end > 16)
        return std::nullopt;
    auto const id = message.substr(0, id_end);
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto const name_end = message.find('\n', id_end + 1);
    if (name_end == std::string_view::npos)
        return std::nullopt;
    auto name = nlohmann::json::parse(message.substr(id_end + 1, name_end - id_end - 1), nullptr, false);
    if (!name.is_string())
        return std::nullopt;
    return BridgeCall { std::string(id), name.get<std::string>(), message.substr(name_end + 1) };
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

} // namespace qf::win32
