#pragma once

// Downloads of the web engine (Content-Disposition: attachment, <a download>, blob: addresses a
// page made): each is written under a hidden partial name in the user's download folder and,
// once complete, renamed to its safe name without ever replacing a file. The end of each goes to
// the window whose page started it, which hands it to the core for the notice. Nothing
// downloaded is opened or run.

#include "toolkit/platform/folder_resolver.h"
#include "toolkit/result.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qf::gtk {

// Main thread, once per context. Every download of `context` is handled from then on; the
// handler lives as long as the context, and a download in flight keeps what it needs. Each
// download is numbered, and its progress reported to its window as data arrives.
void handle_downloads(WebKitWebContext* context, std::shared_ptr<FolderResolver const> folders);

// Main thread. Stops the download of that number and removes what it wrote, without a failure
// notice; false when no such download is in flight.
bool cancel_download(std::uint64_t download);

// Renames `from` to `to` only when `to` does not exist, atomically: false when the name is
// taken. Any thread.
[[nodiscard]] Result<bool> move_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to);

} // namespace qf::gtk
