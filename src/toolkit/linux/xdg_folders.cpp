/*
 * Resolves the user's base folders and download folder from the environment, the user database and
 * user-dirs.dirs, and prepares folders for writing. An absolute path in the matching XDG variable
 * wins; otherwise the folder is a fixed path below the home folder. The download folder depends on
 * the config folder, where its settings file lives. XdgFolderResolver passes its calls on to these
 * free functions, and nothing is cached between calls.
 */
#include "toolkit/linux/xdg_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qf {

namespace {

// An unset, empty or relative value gives an empty path, which callers treat as not set.
std::filesystem::path absolute_variable(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return value;
}

std::string system_reason(int error)
{
    return std::strerror(error);
}

} // namespace

Result<std::filesystem::path> home_folder()
{
    if (auto home = absolute_variable("HOME"); !home.empty())
        return home;
    long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit, hence the fixed size. The entry's strings point
    // into this buffer, so the path is copied out before it is destroyed.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return make_error("cannot determine the home folder: HOME is not set and the user has no home folder");
}

// Reads lines of the form KEY="value" and skips malformed ones; the last usable assignment wins,
// as it would in a shell. With home /home/u, "$HOME/Files" gives /home/u/Files. Relative values
// are ignored.
std::optional<std::filesystem::path> parse_user_dirs(
    std::string_view text, std::string_view key, std::filesystem::path const& home)
{
    std::optional<std::filesystem::path> found;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.starts_with(key) || line.substr(key.size()).substr(0, 2) != "=\"")
            continue;
        line.remove_prefix(key.size() + 2);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed)
            continue;
        constexpr std::string_view home_prefix = "$HOME";
        // The name must end here or be followed by a slash, so "$HOMEWORK/x" is not taken for the
        // home folder.
        if (value.starts_with(home_prefix)
            && (value.size() == home_prefix.size() || value[home_prefix.size()] == '/')) {
            auto relative = std::string_view(value).substr(home_prefix.size());
            // Joining a path that starts with a slash would discard home altogether, so leading
            // slashes go first.
            while (relative.starts_with('/'))
                relative.remove_prefix(1);
            found = relative.empty() ? home : home / relative;
        } else if (value.starts_with('/')) {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

Result<std::filesystem::path> xdg_download_folder()
{
    auto home = home_folder();
    if (!home)
        return std::unexpected(home.error());
    // An unknown config folder, an unreadable file or a missing key is no error; each ends at the
    // Downloads fallback.
    if (auto config = xdg_folder(XdgFolder::ConfigHome)) {
        std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            if (auto folder = parse_user_dirs(text.str(), "XDG_DOWNLOAD_DIR", *home))
                return *folder;
        }
    }
    return *home / "Downloads";
}

Result<std::filesystem::path> xdg_folder(XdgFolder folder)
{
    char const* variable = nullptr;
    char const* fallback = nullptr;
    switch (folder) {
    case XdgFolder::DataHome:
        variable = "XDG_DATA_HOME";
        fallback = ".local/share";
        break;
    case XdgFolder::CacheHome:
        variable = "XDG_CACHE_HOME";
        fallback = ".cache";
        break;
    case XdgFolder::ConfigHome:
        variable = "XDG_CONFIG_HOME";
        fallback = ".config";
        break;
    }
    if (auto value = absolute_variable(variable); !value.empty())
        return value;
    auto home = home_folder();
    if (!home)
        return std::unexpected(home.error());
    return *home / fallback;
}

Result<void> ensure_writable_xdg_folder(std::filesystem::path const& folder)
{
    // Parents are created one by one so that each new one is private, as the XDG base-directory rules
    // ask of the base folders.
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        // Existing parts, including the root, report EEXIST and keep their mode. A plain file
        // reports it too, which is why the type is checked afterwards.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return make_error("cannot create the folder '" + partial.string() + "': " + system_reason(errno));
    }
    struct stat info { };
    // stat follows symbolic links, so a link to a folder is accepted.
    if (stat(folder.c_str(), &info) != 0)
        return make_error("cannot use the folder '" + folder.string() + "': " + system_reason(errno));
    if (!S_ISDIR(info.st_mode))
        return make_error("cannot use the folder '" + folder.string() + "': it is not a folder");
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        return make_error("cannot write into the folder '" + folder.string() + "': " + system_reason(errno));
    return {};
}

Result<std::filesystem::path> XdgFolderResolver::user_folder(UserFolder folder) const
{
    switch (folder) {
    case UserFolder::Config:
        return xdg_folder(XdgFolder::ConfigHome);
    case UserFolder::Data:
        return xdg_folder(XdgFolder::DataHome);
    case UserFolder::Cache:
        return xdg_folder(XdgFolder::CacheHome);
    case UserFolder::Download:
        return xdg_download_folder();
    }
    return make_error("unknown user folder");
}

Result<void> XdgFolderResolver::ensure_writable_folder(std::filesystem::path const& folder) const
{
    return ensure_writable_xdg_folder(folder);
}

} // namespace qf
