#include "toolkit/gtk/accessible_name.h"

#include <gtk/gtk.h>

namespace qf::gtk {

namespace {

// Kept for the life of the process: the root reads it whenever it is asked for its name.
std::string& application_name()
{
    static std::string name;
    return name;
}

char const* root_name(AtkObject*)
{
    return application_name().c_str();
}

} // namespace

void set_accessible_application_name(std::string const& name)
{
    if (name.empty())
        return;
    application_name() = name;
    g_set_application_name(name.c_str());
    // The root's class answers get_name with the process's name and ignores a name that is set on
    // the object (atk_object_set_name), so its class answers instead: the root is the class's one
    // instance.
    AtkObject* root = atk_get_root();
    if (root == nullptr)
        return;
    ATK_OBJECT_GET_CLASS(root)->get_name = root_name;
}

} // namespace qf::gtk
