#pragma once

// The per-user folders of the freedesktop base-directory convention, and the folder resolver
// made of them. Plain POSIX; no GLib.

#include "toolkit/platform/folder_resolver.h"
#include "toolkit/result.h"

#include <filesystem>

namespace qf {

enum class XdgFolder : unsigned char { DataHome, CacheHome, ConfigHome };

// The variable ($XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME) when it holds an absolute
// path; otherwise, as the convention says for unset, empty or relative values, the default
// under the home folder (~/.local/share, ~/.cache, ~/.config). Fails only without a home folder.
[[nodiscard]] Result<std::filesystem::path> xdg_folder(XdgFolder);

// $HOME when it is an absolute path, else the home folder of the password database.
[[nodiscard]] Result<std::filesystem::path> home_folder();

// Creates the folder and its missing parents (new ones private to the user) and checks that the
// user may write into it. The error names the folder and the system's reason.
[[nodiscard]] Result<void> ensure_writable_xdg_folder(std::filesystem::path const&);

// Config is $XDG_CONFIG_HOME, Data $XDG_DATA_HOME, Cache $XDG_CACHE_HOME, read at each call.
class XdgFolderResolver final : public FolderResolver {
public:
    [[nodiscard]] Result<std::filesystem::path> user_folder(UserFolder) const override;
    [[nodiscard]] Result<void> ensure_writable_folder(std::filesystem::path const&) const override;
};

} // namespace qf
