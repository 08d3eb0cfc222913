#pragma once

// Ownership of GObject references in C++ members, where g_autoptr does not reach.

#include <glib-object.h>

#include <memory>

namespace qf::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a "transfer full" return value).
template <class T> [[nodiscard]] GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

} // namespace qf::gtk
