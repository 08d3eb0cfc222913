#include "toolkit/gtk/rendering_hints.h"

#include <glib.h>

#include <array>
#include <utility>

namespace qf::gtk {

namespace {

struct Hint {
    char const* name;
    char const* value;
};

// GDK 3 reads GDK_GL when the display opens; "disable" skips its GL visual probe. The engine
// reads WEBKIT_DISABLE_DMABUF_RENDERER in the shell's process and in each process it starts, and
// then leaves its DMA-BUF renderer out. WEBKIT_WEB_RENDER_DEVICE_FILE names the GPU device the
// engine hands its web processes; without it, the shell's process opens an EGL display only to look
// that device up, and so maps the whole Mesa driver beside the web process's own copy (10 MiB of
// the tree's memory). The shell's pages use no GPU device, so it names a path where none is, and
// the web process draws as it does on a machine without one.
constexpr std::array<Hint, 3> hints { { { "GDK_GL", "disable" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
    { "WEBKIT_WEB_RENDER_DEVICE_FILE", "/nonexistent" } } };

} // namespace

void RenderingHints::set()
{
    for (auto const& hint : hints) {
        if (g_getenv(hint.name))
            continue;
        g_setenv(hint.name, hint.value, TRUE);
        m_set.emplace_back(hint.name);
    }
}

void RenderingHints::withdraw()
{
    for (auto const& name : std::exchange(m_set, {}))
        g_unsetenv(name.c_str());
}

} // namespace qf::gtk
