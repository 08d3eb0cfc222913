#pragma once

// Serves the embedded pages under the local asset origin, qfapp://localhost/.

#include "toolkit/pages.h"

#include <webkit2/webkit2.h>

namespace qf::gtk {

// Once per web context, before its first web view loads. Registers the scheme as secure (so the
// pages are a secure context) and CORS-enabled, and answers every request: the local host through
// lookup_page, any other host with 404. `pages` must outlive the context.
void register_local_scheme(WebKitWebContext*, EmbeddedPages const& pages);

} // namespace qf::gtk
