#pragma once

// Opening addresses and files outside the shell on Linux: GIO's default-handler launch, which
// honours the user's mimeapps.list, and org.freedesktop.FileManager1 on the session bus for
// folders, falling back to the folder's default handler.

#include "toolkit/platform/external_opener.h"

#include <memory>

namespace qf::gtk {

// The opener runs every launch on a thread of its own, so no caller (least of all the main
// thread inside a navigation callback) waits for the file system, the session bus or a spawn.
// Destroying it drops the requests still queued and waits for the one in progress.
[[nodiscard]] std::shared_ptr<ExternalOpener> make_gio_external_opener();

} // namespace qf::gtk
