#pragma once

// The per-user folders of Windows that the shell keeps its files in.

#include "toolkit/result.h"

#include <filesystem>

namespace qf::win32 {

enum class KnownFolder : unsigned char {
    RoamingAppData, // the window-state file's folder
    LocalAppData, // the web view's data folder
    Downloads, // where downloads are saved
};

// The folder's path; an error when the system has none for this user. Any thread.
[[nodiscard]] Result<std::filesystem::path> known_folder(KnownFolder);

} // namespace qf::win32
