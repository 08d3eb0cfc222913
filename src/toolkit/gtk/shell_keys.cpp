#include "toolkit/gtk/shell_keys.h"

#include <utility>

namespace qf::gtk {

namespace {

// A private script world: a page that replaced window.print cannot change what Ctrl+P does, nor
// forge the arrow keys' messages.
constexpr char const* keys_world = "quillfen-keys";
constexpr char const* arrow_handler = "quillfenArrow";

// The engine takes every arrow key for keyboard scrolling, whether or not the page can scroll, so
// Alt+Left never comes back to the view unconsumed. The page's keydown tells instead: once its
// dispatch is over (the timeout runs after every listener), a key the page did not prevent is sent.
constexpr char const* arrow_script = R"js(addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')
    return;
  setTimeout(() => {
    if (!event.defaultPrevented)
      window.webkit.messageHandlers.quillfenArrow.postMessage([event.key === 'ArrowLeft', event.ctrlKey,
        event.shiftKey, event.altKey, event.metaKey]);
  }, 0);
}, true);)js";

ShortcutKey shortcut_key(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_f:
    case GDK_KEY_F:
        return ShortcutKey::F;
    case GDK_KEY_p:
    case GDK_KEY_P:
        return ShortcutKey::P;
    case GDK_KEY_r:
    case GDK_KEY_R:
        return ShortcutKey::R;
    case GDK_KEY_F3:
        return ShortcutKey::F3;
    case GDK_KEY_F5:
        return ShortcutKey::F5;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return ShortcutKey::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return ShortcutKey::Right;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return ShortcutKey::Enter;
    case GDK_KEY_Escape:
        return ShortcutKey::Escape;
    default:
        return ShortcutKey::Other;
    }
}

} // namespace

KeyChord read_key_chord(GdkEventKey const* event)
{
    auto key = shortcut_key(event->keyval);
    if (key == ShortcutKey::Other) {
        // The same physical key in the first layout: Ctrl+F stays Ctrl+F under a non-Latin one.
        guint keyval = 0;
        if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                event->hardware_keycode, static_cast<GdkModifierType>(event->state), 0, &keyval, nullptr, nullptr,
                nullptr))
            key = shortcut_key(keyval);
    }
    std::uint8_t modifiers = NoModifier;
    if (event->state & GDK_CONTROL_MASK)
        modifiers |= Ctrl;
    if (event->state & GDK_SHIFT_MASK)
        modifiers |= Shift;
    if (event->state & GDK_MOD1_MASK)
        modifiers |= Alt;
    if (event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        modifiers |= Super;
    return { key, modifiers };
}

ShellKeys::ShellKeys(WebKitWebView* view, GtkOverlay* overlay, std::function<bool()> app_shown)
    : m_view(view)
    , m_app_shown(std::move(app_shown))
    , m_find(view, overlay)
{
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    // The view's own handler sends each key to the page first and stops the emission; a key the
    // page did not take (no preventDefault()) comes back to the view later, and only then does the
    // emission reach handlers connected after the view's own.
    g_signal_connect_after(m_view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, ShellKeys* self) {
        auto const action = shell_shortcut(read_key_chord(event));
        // History keys come from the page's script world below.
        if (action == ShellAction::Back || action == ShellAction::Forward)
            return FALSE;
        return self->act(action) ? TRUE : FALSE;
    }),
        this);
    g_signal_connect(m_view, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, ShellKeys* self) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS)
                return FALSE;
            return self->act(shell_mouse_button(event->button)) ? TRUE : FALSE;
        }),
        this);
    install_arrow_keys();
}

void ShellKeys::install_arrow_keys()
{
    m_content = webkit_web_view_get_user_content_manager(m_view);
    webkit_user_content_manager_register_script_message_handler_in_world(m_content, arrow_handler, keys_world);
    g_signal_connect(m_content, "script-message-received::quillfenArrow",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, ShellKeys* self) {
            self->on_arrow(webkit_javascript_result_get_js_value(result));
        }),
        this);
    WebKitUserScript* script = webkit_user_script_new_for_world(arrow_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, keys_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
}

void ShellKeys::on_arrow(JSCValue* value)
{
    if (!jsc_value_is_array(value))
        return;
    auto flag = [value](guint index) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, index);
        bool const set = jsc_value_is_boolean(item) && jsc_value_to_boolean(item);
        g_object_unref(item);
        return set;
    };
    KeyChord chord { flag(0) ? ShortcutKey::Left : ShortcutKey::Right, NoModifier };
    if (flag(1))
        chord.modifiers |= Ctrl;
    if (flag(2))
        chord.modifiers |= Shift;
    if (flag(3))
        chord.modifiers |= Alt;
    if (flag(4))
        chord.modifiers |= Super;
    auto const action = shell_shortcut(chord);
    if (action == ShellAction::Back || action == ShellAction::Forward)
        act(action);
}

ShellKeys::~ShellKeys()
{
    if (!m_view)
        return;
    g_signal_handlers_disconnect_by_data(m_content, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(m_content, arrow_handler, keys_world);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
}

void ShellKeys::page_committed()
{
    m_find.close(false);
}

bool ShellKeys::act(ShellAction action)
{
    if (action == ShellAction::None || !m_view || !m_app_shown())
        return false;
    switch (action) {
    case ShellAction::OpenFind:
        m_find.open();
        return true;
    case ShellAction::FindNext:
    case ShellAction::FindPrevious:
        m_find.move(action == ShellAction::FindNext);
        return true;
    case ShellAction::CloseFind:
        m_find.close(true);
        return true;
    case ShellAction::Print:
        // As the page's own window.print(): the print events reach the page, then the dialog.
        webkit_web_view_evaluate_javascript(
            m_view, "window.print()", -1, keys_world, nullptr, nullptr, nullptr, nullptr);
        return true;
    case ShellAction::Reload:
        webkit_web_view_reload(m_view);
        return true;
    case ShellAction::ReloadBypassingCache:
        webkit_web_view_reload_bypass_cache(m_view);
        return true;
    case ShellAction::Back:
        if (webkit_web_view_can_go_back(m_view))
            webkit_web_view_go_back(m_view);
        return true;
    case ShellAction::Forward:
        if (webkit_web_view_can_go_forward(m_view))
            webkit_web_view_go_forward(m_view);
        return true;
    case ShellAction::None:
        break;
    }
    return false;
}

} // namespace qf::gtk
