#include "toolkit/gtk/bridge_transport.h"

#include "toolkit/bridge.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/permissions.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qf::gtk {

namespace {

constexpr char const* channel_key = "qf-bridge-channel";
constexpr char const* handler_key = "qf-bridge-handler";
constexpr char const* received_signal = "script-message-with-reply-received::quillfen";
// Events reach a page only where the lists grant it this command.
constexpr std::string_view listen_command = "plugin:event|listen";

// The page's world. Defined before the page's own scripts: not enumerable, not writable, not
// configurable, frozen. The functions it uses are taken now, so that page scripts that replace
// them later change nothing. Calls and answers cross to the bridge's world as JSON text in DOM
// events on the top document.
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
  const isArray = Array.isArray;
  const toText = String;
  const pending = new MapType();
  const listeners = new MapType();
  let next = 1;
  listen.call(doc, 'quillfen:reply', (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    if (!isArray(reply)) return;
    const settle = pending.get(reply[0]);
    if (!settle) return;
    pending.delete(reply[0]);
    if (reply[1] !== true) return settle[1](toText(reply[2]));
    let value;
    try { value = parse(reply[2]); } catch (e) { return settle[1]('the shell sent an unreadable answer'); }
    settle[0](value);
  });
  listen.call(doc, 'quillfen:event', (event) => {
    let message;
    try { message = parse(event.detail); } catch (e) { return; }
    if (!isArray(message)) return;
    const handlers = listeners.get(message[0]);
    if (!handlers) return;
    let payload;
    try { payload = parse(message[1]); } catch (e) { return; }
    for (const handler of handlers) {
      try { handler(payload); } catch (e) { }
    }
  });
  const invoke = (command, args) => new PromiseType((resolve, reject) => {
    const name = toText(command);
    let text = stringify(args === undefined ? null : args);
    if (typeof text !== 'string') text = 'null';
    const id = next++;
    pending.set(id, [resolve, reject]);
    dispatch.call(doc, new Custom('quillfen:call', { detail: stringify([id, name, text]) }));
  });
  const on = (event, handler) => {
    const name = toText(event);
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
// handler. It checks the shape of each call, refuses oversized and excess calls at once, and adds
// the address of the document it runs in, which the page cannot change.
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
  const reply = (id, ok, value) => {
    doc.dispatchEvent(new CustomEvent('quillfen:reply', { detail: JSON.stringify([id, ok, value]) }));
  };
  const reason = (error) => (error && error.message !== undefined ? String(error.message) : String(error));
  doc.addEventListener('quillfen:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!Array.isArray(call) || call.length !== 3 || !Number.isSafeInteger(call[0])) return;
    const [id, command, args] = call;
    if (typeof command !== 'string' || typeof args !== 'string') {
      return reply(id, false, 'invalid call: the command name and the arguments must be text');
    }
    if (args.length > maxArgs) {
      const name = command.slice(command.indexOf('|') + 1);
      return reply(id, false, 'invalid args for command `' + name + '`: the arguments are too large');
    }
    if (inFlight >= maxInFlight) return reply(id, false, 'too many calls in flight');
    ++inFlight;
    handler.postMessage({ command, args, page: location.href }).then(
      (text) => { --inFlight; reply(id, true, text); },
      (error) => { --inFlight; reply(id, false, reason(error)); });
  });
  window.__quillfenDeliver = (event, payload) => {
    doc.dispatchEvent(new CustomEvent('quillfen:event', { detail: JSON.stringify([event, payload]) }));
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
        bool open {true};
        std::size_t in_flight {0};
    };
    std::shared_ptr<State> state {std::make_shared<State>()};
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

std::optional<std::string> string_member(JSCValue* object, char const* name)
{
    auto member = adopt(jsc_value_object_get_property(object, name));
    if (!member || !jsc_value_is_string(member.get()))
        return std::nullopt;
    g_autofree char* text = jsc_value_to_string(member.get());
    if (!text)
        return std::nullopt;
    return std::string(text);
}

void refuse(WebKitScriptMessageReply* reply, std::string const& message)
{
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& channel = *static_cast<Channel*>(data);
    if (!jsc_value_is_object(message)) {
        refuse(reply, "invalid call: not an object");
        return TRUE;
    }
    auto command = string_member(message, "command");
    auto args = string_member(message, "args");
    auto sender_text = string_member(message, "page");
    if (!command || !args || !sender_text) {
        refuse(reply, "invalid call: the command name, the arguments and the page must be text");
        return TRUE;
    }
    // The decision uses the address the engine reports for the window. The document that sent
    // the call must belong to that page's origin; otherwise a navigation has raced the call, and
    // it is refused rather than judged with another page's rights.
    auto page = channel.window.url();
    auto sender = url::Url::parse(*sender_text);
    if (!page || !sender || !sender_matches_page(*sender, *page)) {
        refuse(reply, acl_refusal_message(*command));
        return TRUE;
    }
    if (channel.state->in_flight >= max_calls_in_flight) {
        refuse(reply, "too many calls in flight");
        return TRUE;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), channel);
    channel.sink.invoke(channel.window, InvokeRequest {std::move(*command), std::move(*args), std::move(*page)},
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

}  // namespace

void install_bridge_transport(WebKitUserContentManager* manager, Window& window, WindowEventSink& sink)
{
    add_script(manager, bridge_world_script(), bridge_world);
    add_script(manager, std::string(internals_script), nullptr);

    auto* channel = new Channel {window, sink, std::this_thread::get_id()};
    // Connected before the handler exists, so no message can arrive unheard.
    gulong const handler = g_signal_connect_data(manager, received_signal, G_CALLBACK(on_call), channel,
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
    auto page = channel->window.url();
    auto const& label = channel->window.label();
    if (!page || !checkCommand(build_permissions(), listen_command, label, label, *page))
        return;
    // The payload travels as text and is parsed in the page; text that is not JSON is not sent.
    auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return;
    auto const text = [](std::string_view value) {
        return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string const script = "window.__quillfenDeliver(" + text(event) + ", " + text(payload) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), bridge_world,
        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace qf::gtk
