#pragma once

// The per-user folders of the freedesktop base-directory convention, and the folder resolver
// made of them. Plain POSIX; no GLib.

#include "toolkit/platform/folder_resolver.h"
#include "toolkit/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qf {

enum class XdgFolder : unsigned char { DataHome, CacheHome, ConfigHome };

// The variable ($XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_CONFIG_HOME) when it holds an absolute
// path; otherwise, as the convention says for unset, empty or relative values, the default
// under the home folder (~/.local/share, ~/.cache, ~/.config). Fails only without a home folder.
[[nodiscard]] Result<std::filesystem::path> xdg_folder(XdgFolder);

// The value of `key` ("XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs file, as the
// xdg-user-dirs format writes it: a double-quoted "$HOME/relative" or "/absolute" path, with
// backslash escapes. Nothing when the key is absent or its value malformed. The last assignment
// wins, as when the file is sourced by a shell.
[[nodiscard]] std::optional<std::filesystem::path> parse_user_dirs(
    std::string_view text, std::string_view key, std::filesystem::path const& home);

// The user's download folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/Downloads. Fails only without a home folder.
[[nodiscard]] Result<std::filesystem::path> xdg_download_folder();

// $HOME when it is an absolute path, else the home folder of the password database.
[[nodiscard]] Result<std::filesystem::path> home_folder();

// Creates the folder and its missing parents (new ones private to the user) and checks that the
// user may write into it. The error names the folder and the system's reason.
[[nodiscard]] Result<void> ensure_writable_xdg_folder(std::filesystem::path const&);

// Config is $XDG_CONFIG_HOME, Data $XDG_DATA_HOME, Cache $XDG_CACHE_HOME, Download the user
// folder of xdg-user-dirs, read at each call.
class XdgFolderResolver final : public FolderResolver {
public:
    [[nodiscard]] Result<std::filesystem::path> user_folder(UserFolder) const override;
    [[nodiscard]] Result<void> ensure_writable_folder(std::filesystem::path const&) const override;
};

} // namespace qf
