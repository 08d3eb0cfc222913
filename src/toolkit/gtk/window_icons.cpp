/*
 * Decodes the embedded PNGs on the first call and gives each window a list made of the caller's
 * icon followed by the decoded images of other widths.
 */
#include "toolkit/gtk/window_icons.h"

#include <vector>

namespace qf::gtk {

namespace {

GdkPixbuf* decode(EmbeddedIcon const& icon)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon.png, icon.size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        // The loader owns this pixbuf, so the image needs a reference of its own to outlive the
        // loader. An image whose real size differs from its declared side counts as undecodable.
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf && gdk_pixbuf_get_width(pixbuf) == icon.side && gdk_pixbuf_get_height(pixbuf) == icon.side)
            g_object_ref(pixbuf);
        else
            pixbuf = nullptr;
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

} // namespace

void set_window_icons(GtkWindow* window, GdkPixbuf* base)
{
    // Decoded once per process; the shell's windows share the images.
    static std::vector<GdkPixbuf*> const decoded = [] {
        std::vector<GdkPixbuf*> images;
        for (auto const& icon : embedded_window_icons()) {
            if (GdkPixbuf* image = decode(icon))
                images.push_back(image);
        }
        return images;
    }();
    GList* list = g_list_append(nullptr, base);
    int const base_side = gdk_pixbuf_get_width(base);
    for (GdkPixbuf* image : decoded) {
        if (gdk_pixbuf_get_width(image) != base_side)
            list = g_list_append(list, image);
    }
    gtk_window_set_icon_list(window, list);
    // Frees only the list's nodes; the images stay with the static vector.
    g_list_free(list);
}

} // namespace qf::gtk
