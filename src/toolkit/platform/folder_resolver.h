#pragma once

// Where the shell keeps its files on this system: the user's folders for settings, data and
// caches. A backend implements it (on Linux the freedesktop base directories, on Windows the
// known folders).

#include "toolkit/result.h"

#include <filesystem>

namespace qf {

enum class UserFolder : unsigned char {
    Config, // settings that follow the user: $XDG_CONFIG_HOME, FOLDERID_RoamingAppData
    Data, // data of this machine, the web profile: $XDG_DATA_HOME, FOLDERID_LocalAppData
    Cache, // what may be deleted at any time: $XDG_CACHE_HOME, the local folder on Windows
    // Where downloads are saved, the user's own: XDG_DOWNLOAD_DIR of user-dirs.dirs, else
    // ~/Downloads; FOLDERID_Downloads.
    Download,
};

// Any thread; the object is shared by whoever resolves folders and lives as long as the longest
// of them.
class FolderResolver {
public:
    virtual ~FolderResolver() = default;

    // The user's base folder of that kind, not yet the application's own folder inside it. Fails
    // only when the system names none (no home folder).
    [[nodiscard]] virtual Result<std::filesystem::path> user_folder(UserFolder) const = 0;

    // Creates the folder and its missing parents (new ones private to the user) and checks that
    // the user may write into it. The error names the folder and the system's reason.
    [[nodiscard]] virtual Result<void> ensure_writable_folder(std::filesystem::path const&) const = 0;
};

} // namespace qf
