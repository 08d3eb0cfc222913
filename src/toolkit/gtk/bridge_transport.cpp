#include "toolkit/gtk/bridge_transport.h"

#include "toolkit/bridge.h"
#include "toolkit/bridge_page.h"
#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/gtk_web_view.h"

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

// The page's world: the bridge's page script, whose messages cross to the bridge's world as text in
// DOM events on the top document. The functions the transport uses are taken now, so that page
// scripts that replace them later change nothing.
constexpr std::string_view page_world_transport = R"js(  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listenOn = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const post = (text) => { dispatch.call(doc, new Custom('quillfen:call', { detail: text })); };
  const receive = (take) => listenOn.call(doc, 'quillfen:message', (event) => {
    if (typeof event.detail === 'string') take(event.detail);
  });)js";

// The bridge's world, top-level document only: the one script that can reach the shell's
// handler. It relays each call with the address of the document it runs in (which the page
// cannot change, and which never holds a line break) in front, and hands the shell's answers and
// events back. The engine's own failures become the call's error.
constexpr std::string_view bridge_world_script = R"js((() => {
  const handler = window.webkit.messageHandlers.quillfen;
  const doc = document;
  const hand = (text) => { doc.dispatchEvent(new CustomEvent('quillfen:message', { detail: text })); };
  const reason = (error) => (error && error.message !== undefined ? String(error.message) : String(error));
  doc.addEventListener('quillfen:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const idEnd = text.indexOf('\n');
    const id = idEnd > 0 && idEnd < 17 ? +text.slice(0, idEnd) : NaN;
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(location.href + '\n' + text).then(
      (answer) => { hand(answer); },
      (error) => { hand('r' + id + '\n0' + reason(error)); });
  });
  window.__quillfenDeliver = hand;
})();
)js";

struct Channel {
    Window& window;
    GtkWebView const& web;
    WindowEventSink& sink;
    std::thread::id main_thread;
    PageAddressCache page;
    // Shared with the answers in flight: they are dropped once the channel has gone.
    struct State {
        bool open { true };
        std::size_t in_flight { 0 };
    };
    std::shared_ptr<State> state { std::make_shared<State>() };
};

// Answers a call with the bridge's reply `message` as a string value, whole: a C string would end
// at a NUL that a command name may hold.
void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view message)
{
    g_autoptr(GBytes) bytes = g_bytes_new(message.data(), message.size());
    auto value = adopt(jsc_value_new_string_from_bytes(context, bytes));
    webkit_script_message_reply_return_value(reply, value.get());
}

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

    // `message` is the bridge's reply message for the call.
    void answer(std::string_view message)
    {
        if (m_state->open)
            reply_with_text(m_reply, m_context, message);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::shared_ptr<Channel::State> m_state;
    std::thread::id m_main_thread;
};

// The text of a message from the bridge's world, whole.
std::optional<std::string> message_text(JSCValue* message)
{
    if (!jsc_value_is_string(message))
        return std::nullopt;
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

// The window's top-level page as the engine knows it now, which Window::url() reports too. Calls
// come only from the app's view; its address is parsed once for each text the engine reports.
std::optional<url::Url> page_address(Channel& channel)
{
    WebKitWebView* const view = channel.web.view();
    char const* const text = view ? webkit_web_view_get_uri(view) : nullptr;
    if (auto const& page = channel.page.page(text ? text : ""))
        return page;
    // No page in the app's view yet: the window's own answer (the splash page's).
    return channel.window.url();
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& channel = *static_cast<Channel*>(data);
    auto const text = message_text(message);
    auto relayed = text ? read_relayed_bridge_call(*text) : std::nullopt;
    if (!relayed) {
        webkit_script_message_reply_return_error_message(reply, not_a_call_message.data());
        return TRUE;
    }
    auto& call = relayed->call;
    JSCContext* const context = jsc_value_get_context(message);
    auto const refuse = [&](std::string refusal) {
        reply_with_text(reply, context, bridge_reply_message(call.id, make_error(std::move(refusal))));
        return TRUE;
    };
    // The decision uses the address the engine reports for the window. The document that sent
    // the call must belong to that page's origin; otherwise a navigation has raced the call, and
    // it is refused rather than judged with another page's rights. The reply object answers the
    // document that sent the call, so the refusal reaches no other page.
    auto page = page_address(channel);
    if (!bridge_sender_is_page(relayed->sender, page))
        return refuse(acl_refusal_message(call.command));
    if (channel.state->in_flight >= max_calls_in_flight)
        return refuse(std::string(too_many_calls_message));
    auto pending = std::make_shared<PendingReply>(reply, context, channel);
    channel.sink.invoke(channel.window,
        InvokeRequest { std::move(call.command), std::string(call.args), std::move(*page) },
        [pending, id = std::move(call.id)](
            Result<std::string> answer) { pending->answer(bridge_reply_message(id, answer)); });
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

void install_bridge_transport(
    WebKitUserContentManager* manager, Window& window, GtkWebView const& web, WindowEventSink& sink)
{
    add_script(manager, std::string(bridge_world_script), bridge_world);
    add_script(manager, bridge_page_script(page_world_transport), nullptr);

    auto* channel = new Channel { window, web, sink, std::this_thread::get_id(), {} };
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
    std::string const script
        = "window.__quillfenDeliver(" + bridge_message_json(bridge_event_message(event, payload)) + ");";
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), bridge_world, nullptr, nullptr, nullptr, nullptr);
}

} // namespace qf::gtk
