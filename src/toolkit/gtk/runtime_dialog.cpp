/*
 * Builds one Pango markup string from the fixed texts, each escaped first, and shows it in a modal
 * error box that blocks the caller in a nested main loop.
 */
#include "toolkit/gtk/runtime_dialog.h"

#include "toolkit/gtk/host_strings.h"

#include <gtk/gtk.h>

#include <string>

namespace qf::gtk {

namespace {

std::string escaped(std::string_view text)
{
    // The explicit length means the view needs no terminating null; "a&b" becomes "a&amp;b".
    g_autofree char* markup = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    return markup;
}

} // namespace

void show_runtime_failure_dialog()
{
    std::string const link = escaped(runtime_download_address);
    // Quotes are escaped too, so the same text fits both the href attribute and the visible label.
    std::string const markup = escaped(runtime_dialog_first_line) + "\n\n" + escaped(runtime_dialog_download_text)
        + "<a href=\"" + link + "\">" + link + "</a>\n\n" + escaped(runtime_dialog_last_line) + "\n";
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(runtime_dialog_title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run leaves the dialog alive after a response.
    gtk_widget_destroy(dialog);
}

} // namespace qf::gtk
