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
