#include "toolkit/gtk/bridge_transport.h"

#include "toolkit/bridge.h"
#include "toolkit/gtk/gobject_ptr.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace qf::gtk {

namespace {

constexpr char const* channel_key = "qf-bridge-channel";
constexpr char const* handler_key = "qf-bridge-handler";
constexpr char const* received_signal = "script-message-with-reply-received::quillfen";

// The page's world. Defined before the page's own scripts: not enumerable, not writable, not
// configurable, frozen. The functions it uses are taken now, so that page scripts that replace
// them later change nothing. Calls and answers cross to the bridge's world as text in DOM events
// on the top document:
//   call:   "<id>\n<command as a JSON string>\n<arguments as JSON text>"
//   answer: "<id>\n" then "1" and the result as JSON text, or "0" and the error text.
constexpr std::string_view internals_script = R"js((() => {
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const PromiseType = Promise;
  const MapType = Map;
  const SetType = Set;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const pending = new MapType();
  const listeners = new MapType();
  let next = 1;
  listen.call(doc, 'quillfen:reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const end = text.indexOf('\n');
    const id = +text.slice(0, end);
    const settle = pending.get(id);
    if (end < 0 || !settle) return;
    pending.delete(id);
    if (text[end + 1] !== '1') return settle[1](text.slice(end + 2));
    let value;
    try { value = parse(text.slice(end + 2)); } catch (e) { return settle[1]('the shell sent an unreadable answer'); }
    settle[0](value);
  });
  listen.call(doc, 'quillfen:event', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const end = text.indexOf('\n');
    const handlers = listeners.get(text.slice(0, end));
    if (end < 0 || !handlers) return;
    let payload;
    try { payload = parse(text.slice(end + 1)); } catch (e) { return; }
    for (const handler of handlers) {
      try { handler(payload); } catch (e) { }
    }
  });
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const name = stringify(toText(command));
    let text = stringify(args === undefined ? null : args);
    if (typeof text !== 'string') text = 'null';
    const id = next++;
    pending.set(id, [resolve, reject]);
    dispatch.call(doc, new Custom('quillfen:call', { detail: id + '\n' + name + '\n' + text }));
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

// The bridge's world, top-level document only: the one script that can reach the shell's
// handler. It checks the shape of each call, refuses oversized and excess calls at once, and
// sends the shell one text: the address of the document it runs in (which the page cannot
// change, and which never holds a line break), the command as a JSON string and the arguments,
// one per line.
std::string bridge_world_script()
{
    return R"js((() => {
  const handler = window.webkit.messageHandlers.quillfen;
  const doc = document;
  const maxArgs = )js"
        + std::to_string(max_args_bytes) + R"js(;
  const maxInFlight = )js"
        + std::to_string(max_calls_in_flight) + R"js(;
  let inFlight = 0;
  const reply = (id, text) => {
    doc.dispatchEvent(new CustomEvent('quillfen:reply', { detail: id + '\n' + text }));
  };
  const reason = (error) => (error && error.message !== undefined ? String(error.message) : String(error));
  doc.addEventListener('quillfen:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const idEnd = text.indexOf('\n');
    const nameEnd = text.indexOf('\n', idEnd + 1);
    const id = idEnd > 0 && idEnd < 17 ? +text.slice(0, idEnd) : NaN;
    if (!Number.isSafeInteger(id)) return;
    let command;
    try { command = JSON.parse(text.slice(idEnd + 1, nameEnd)); } catch (e) { command = null; }
    if (nameEnd < 0 || typeof command !== 'string') return reply(id, '0invalid call: the command name must be text');
    const args = text.length - nameEnd - 1;
    if (args > maxArgs) {
      return reply(id, '0invalid args for command `' + command.slice(command.indexOf('|') + 1) + '`: the arguments are too large');
    }
    if (inFlight >= maxInFlight) return reply(id, '0too many calls in flight');
    ++inFlight;
    handler.postMessage(location.href + text.slice(idEnd)).then(
      (answer) => { --inFlight; reply(id, '1' + answer); },
      (error) => { --inFlight; reply(id, '0' + reason(error)); });
  });
  window.__quillfenDeliver = (event, payload) => {
    doc.dispatchEvent(new CustomEvent('quillfen:event', { detail: event.replace(/\n/g, ' ') + '\n' + payload }));
  };
})();
)js";
}

struct Channel {
    Window& window;
    WindowEventSink& sink;
    std::thread::id main_thread;
    // Shared with the answers in flight: they are dropped once the channel has gone.
    struct State {
        bool open { true };
        std::size_t in_flight { 0 };
    };
    std::shared_ptr<State> state { std::make_shared<State>() };
};

// One answer owed to the page. Replies and releases only on the main thread; when the loop has
// ended and the answer is dropped elsewhere, its references are left to the end of the process.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, Channel const& channel)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
        , m_state(channel.state)
        , m_main_thread(channel.main_thread)
    {
        ++m_state->in_flight;
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply()
    {
        if (std::this_thread::get_id() != m_main_thread)
            return;
        --m_state->in_flight;
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }

    void answer(Result<std::string> const& result)
    {
        if (!m_state->open)
            return;
        if (result) {
            auto value = adopt(jsc_value_new_string(m_context, result->c_str()));
            webkit_script_message_reply_return_value(m_reply, value.get());
        } else {
            webkit_script_message_reply_return_error_message(m_reply, result.error().message.c_str());
        }
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::shared_ptr<Channel::State> m_state;
    std::thread::id m_main_thread;
};

// A call as the bridge's world frames it: page address, command as a JSON string, arguments.
struct Call {
    std::string_view page;
    std::string command;
    std::string_view args;
};

std::optional<Call> read_call(std::string_view text)
{
    auto const page_end = text.find('\n');
    if (page_end == std::string_view::npos)
        return std::nullopt;
    auto const name_end = text.find('\n', page_end + 1);
    if (name_end == std::string_view::npos)
        return std::nullopt;
    auto name = nlohmann::json::parse(text.substr(page_end + 1, name_end - page_end - 1), nullptr, false);
    if (!name.is_string())
        return std::nullopt;
    return Call { text.substr(0, page_end), name.get<std::string>(), text.substr(name_end + 1) };
}

void refuse(WebKitScriptMessageReply* reply, std::string const& message)
{
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& channel = *static_cast<Channel*>(data);
    g_autofree char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto call = text ? read_call(text) : std::nullopt;
    if (!call) {
        refuse(reply, "invalid call: not a call of the bridge");
        return TRUE;
    }
    // The decision uses the address the engine reports for the window. The document that sent
    // the call must belong to that page's origin; otherwise a navigation has raced the call, and
    // it is refused rather than judged with another page's rights.
    auto page = channel.window.url();
    if (!page) {
        refuse(reply, acl_refusal_message(call->command));
        return TRUE;
    }
    bool const same_page = call->page == page->href() ? page->has_host() : [&] {
        auto sender = url::Url::parse(call->page);
        return sender && sender_matches_page(*sender, *page);
    }();
    if (!same_page) {
        refuse(reply, acl_refusal_message(call->command));
        return TRUE;
    }
    if (channel.state->in_flight >= max_calls_in_flight) {
        refuse(reply, "too many calls in flight");
        return TRUE;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), channel);
    channel.sink.invoke(channel.window,
        InvokeRequest { std::move(call->command), std::string(call->args), std::move(*page) },
        [pending](Result<std::string> answer) { pending->answer(answer); });
    return TRUE;
}

#ifdef QUILLFEN_BENCH_FLOOR
// Benchmark builds only: the engine's own round trip, answered at once in the page's world.
constexpr char const* floor_handler = "quillfenFloor";
gboolean on_floor(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer)
{
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}
#endif

void add_script(WebKitUserContentManager* manager, std::string const& source, char const* world)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

void install_bridge_transport(WebKitUserContentManager* manager, Window& window, WindowEventSink& sink)
{
    add_script(manager, bridge_world_script(), bridge_world);
    add_script(manager, std::string(internals_script), nullptr);

    auto* channel = new Channel { window, sink, std::this_thread::get_id() };
    // Connected before the handler exists, so no message can arrive unheard.
    gulong const handler = g_signal_connect_data(
        manager, received_signal, G_CALLBACK(on_call), channel,
        [](gpointer data, GClosure*) {
            auto* gone = static_cast<Channel*>(data);
            gone->state->open = false;
            delete gone;
        },
        GConnectFlags {});
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler, bridge_world);
    g_object_set_data(G_OBJECT(manager), handler_key, reinterpret_cast<gpointer>(handler));
    g_object_set_data(G_OBJECT(manager), channel_key, channel);
#ifdef QUILLFEN_BENCH_FLOOR
    g_signal_connect(manager, "script-message-with-reply-received::quillfenFloor", G_CALLBACK(on_floor), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, floor_handler, nullptr);
#endif
}

void uninstall_bridge_transport(WebKitUserContentManager* manager)
{
    g_object_steal_data(G_OBJECT(manager), channel_key);
    auto const handler = reinterpret_cast<gulong>(g_object_steal_data(G_OBJECT(manager), handler_key));
    if (handler)
        g_signal_handler_disconnect(manager, handler);
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager, bridge_handler, bridge_world);
}

void emit_to_page(WebKitWebView* view, std::string_view event, std::string_view payload)
{
    auto* channel = static_cast<Channel*>(
        g_object_get_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), channel_key));
    if (!channel)
        return;
    // The payload travels as text and is parsed in the page; text that is not JSON is not sent.
    auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return;
    auto const text = [](std::string_view value) {
        return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string const script = "window.__quillfenDeliver(" + text(event) + ", " + text(payload) + ");";
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), bridge_world, nullptr, nullptr, nullptr, nullptr);
}

} // namespace qf::gtk
