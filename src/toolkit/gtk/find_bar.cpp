/*
 * Builds a search entry, a match label and buttons into a revealer over the page, and drives the
 * view's find controller from them. Typing, keys and clicks lead to search(), move() or close();
 * the engine answers later through the controller's signals, whose handlers update m_tally and
 * then call show_state() to redraw. The revealer's visibility is the record of whether the bar is
 * open. The overlay and the view can go before this object does, so weak pointers turn m_revealer
 * and m_view to null.
 */
#include "toolkit/gtk/find_bar.h"

#include "toolkit/gtk/shell_keys.h"

namespace qf::gtk {

namespace {

// Case-insensitive, as a browser's find is by default; past the last match it goes on at the first.
constexpr guint32 find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// The engine counts every match; it stops counting at this many.
constexpr guint max_matches = 1000;

// The bar in the window's theme, as a floating card over the page's top right corner.
constexpr char const* bar_css = R"css(
.quillfen-find-bar {
  padding: 4px 6px;
  border-radius: 0 0 6px 6px;
  border: 1px solid alpha(@borders, 0.9);
  border-top-width: 0;
  background-color: @theme_bg_color;
  box-shadow: 0 2px 6px alpha(black, 0.2);
}
.quillfen-find-bar label { min-width: 6em; }
)css";

GtkWidget* icon_button(char const* icon, char const* tooltip)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_tooltip_text(button, tooltip);
    // The keys stay in the entry while the mouse moves through the matches.
    gtk_widget_set_can_focus(button, FALSE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    return button;
}

} // namespace

FindBar::FindBar(WebKitWebView* view, GtkOverlay* overlay)
    : m_view(view)
    , m_finder(webkit_web_view_get_find_controller(view))
{
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, bar_css, -1, nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkStyleContext* style = gtk_widget_get_style_context(box);
    gtk_style_context_add_class(style, "quillfen-find-bar");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    m_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), "Find on page");
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 24);
    m_label = gtk_label_new("");
    // A provider added to a style context serves that widget alone, not its children, so the label
    // needs it too for the min-width rule to apply.
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(m_label), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_label), "dim-label");
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous match (Shift+Enter)");
    GtkWidget* next = icon_button("go-down-symbolic", "Next match (Enter)");
    GtkWidget* close = icon_button("window-close-symbolic", "Close (Escape)");
    g_object_unref(css);

    gtk_box_pack_start(GTK_BOX(box), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);

    m_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(m_revealer), 120);
    gtk_container_add(GTK_CONTAINER(m_revealer), box);
    gtk_widget_set_halign(m_revealer, GTK_ALIGN_END);
    gtk_widget_set_valign(m_revealer, GTK_ALIGN_START);
    gtk_widget_set_margin_end(m_revealer, 16);
    // The children are made visible while show_all still reaches them. Once the flag below is set,
    // a show_all on the window passes the bar over, and open() has only the revealer to show.
    gtk_widget_show_all(m_revealer);
    // Hidden (not only folded away) while closed, so it takes no clicks off the page.
    gtk_widget_set_no_show_all(m_revealer, TRUE);
    gtk_widget_hide(m_revealer);
    gtk_overlay_add_overlay(overlay, m_revealer);
    // GObject writes null through these addresses when the widget goes away, so this object must
    // stay where it is and the destructor must take them back.
    g_object_add_weak_pointer(G_OBJECT(m_revealer), reinterpret_cast<gpointer*>(&m_revealer));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));

    // GtkSearchEntry holds this signal back for a moment after a keystroke, so quick typing leads
    // to one search instead of one for each letter.
    g_signal_connect(
        m_entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, FindBar* self) { self->search(); }), this);
    g_signal_connect(m_entry, "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, FindBar* self) { return self->on_entry_key(event); }), this);
    g_signal_connect(previous, "clicked", G_CALLBACK(+[](GtkButton*, FindBar* self) { self->move(false); }), this);
    g_signal_connect(next, "clicked", G_CALLBACK(+[](GtkButton*, FindBar* self) { self->move(true); }), this);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, FindBar* self) { self->close(true); }), this);

    g_signal_connect(m_finder, "found-text", G_CALLBACK(+[](WebKitFindController*, guint matches, FindBar* self) {
        // An uncounted answer carries the largest number; the count comes with counted-matches.
        self->m_tally.found(matches == G_MAXUINT ? 0 : matches);
        self->show_state();
    }),
        this);
    g_signal_connect(m_finder, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, FindBar* self) {
        self->m_tally.not_found();
        self->show_state();
    }),
        this);
    g_signal_connect(m_finder, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint matches, FindBar* self) {
        self->m_tally.counted(matches);
        self->show_state();
    }),
        this);
}

FindBar::~FindBar()
{
    // The controller belongs to the view, so m_finder may be used only while m_view is not null.
    // Its handlers carry this pointer and must go, since the view can outlive the bar.
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_finder, this);
        g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    if (m_revealer) {
        // Unhooked first, so that nothing writes to this object later. Destroying the revealer
        // takes the entry, the buttons and their handlers with it.
        g_object_remove_weak_pointer(G_OBJECT(m_revealer), reinterpret_cast<gpointer*>(&m_revealer));
        gtk_widget_destroy(m_revealer);
    }
}

bool FindBar::is_open() const
{
    return m_revealer && gtk_widget_get_visible(m_revealer);
}

void FindBar::open()
{
    if (!m_revealer || !m_view)
        return;
    // Read before the show, which makes is_open() true. On a bar already open, the call only
    // refocuses the entry and starts no new search.
    bool const was_open = is_open();
    gtk_widget_show(m_revealer);
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
    gtk_widget_grab_focus(m_entry); // selects the entry's text
    // The matches were cleared when it closed: a text still there is searched again.
    if (!was_open && gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0)
        search();
}

void FindBar::close(bool focus_page)
{
    if (!m_revealer || !m_view || !is_open())
        return;
    // Ends the search and removes its highlights; the entry keeps its text for the next open().
    webkit_find_controller_search_finish(m_finder);
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
    gtk_widget_hide(m_revealer);
    if (focus_page)
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void FindBar::move(bool forward)
{
    if (!m_view)
        return;
    // The call that opens the bar does not also step: with a text left in the entry, open()
    // searches it afresh, and the next call is the first to move on.
    if (!is_open()) {
        open();
        return;
    }
    // With no text or no match there is nothing to step through, so neither the tally nor the
    // engine moves.
    if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) == 0 || m_tally.failed())
        return;
    m_tally.moved(forward);
    if (forward)
        webkit_find_controller_search_next(m_finder);
    else
        webkit_find_controller_search_previous(m_finder);
}

void FindBar::search()
{
    if (!m_view)
        return;
    char const* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    m_tally.searched(text);
    if (*text == '\0') {
        webkit_find_controller_search_finish(m_finder);
    } else {
        // The search finds and highlights, but its answer may come without a count, so a second
        // request asks for the number. Both take the same text, options and limit, or the label
        // would count other matches than the page shows.
        webkit_find_controller_search(m_finder, text, find_options, max_matches);
        webkit_find_controller_count_matches(m_finder, text, find_options, max_matches);
    }
    show_state();
}

// Sets both widgets from the tally alone, so it can run after any change to it; removing a class
// that is not set does nothing.
void FindBar::show_state()
{
    gtk_label_set_text(GTK_LABEL(m_label), m_tally.label().c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(m_entry);
    if (m_tally.failed())
        gtk_style_context_add_class(style, "error");
    else
        gtk_style_context_remove_class(style, "error");
}

// TRUE keeps the key from the entry's own handling; FALSE lets a key with no find action through,
// so typing still works.
gboolean FindBar::on_entry_key(GdkEventKey const* event)
{
    switch (find_bar_key(read_key_chord(event))) {
    case ShellAction::FindNext:
        move(true);
        return TRUE;
    case ShellAction::FindPrevious:
        move(false);
        return TRUE;
    case ShellAction::CloseFind:
        close(true);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace qf::gtk
