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
// then leaves its DMA-BUF renderer out.
constexpr std::array<Hint, 2> hints { { { "GDK_GL", "disable" }, { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } } };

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
