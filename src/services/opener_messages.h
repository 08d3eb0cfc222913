/*
 * Holds the fixed strings and error texts that the opener's scope parsing and command handling
 * share. The constants are names and keys compared as they stand, so a changed spelling changes
 * which calls and capability data are understood. The helper functions build a new string from
 * their views, so the result does not depend on the arguments' lifetime.
 */
#pragma once

// Names and messages of the opener service as pages see them.

#include "toolkit/platform/external_opener.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr std::string_view opener_service_name = "opener";
inline constexpr std::string_view open_url_command = "open_url";
inline constexpr std::string_view open_path_command = "open_path";
inline constexpr std::string_view reveal_item_in_dir_command = "reveal_item_in_dir";
// The click script in opener_service.cpp spells out the same text, so both must change together.
inline constexpr std::string_view open_url_bridge_command = "plugin:opener|open_url";

// Arguments.
inline constexpr std::string_view opener_url_arg = "url";
inline constexpr std::string_view opener_path_arg = "path";
inline constexpr std::string_view opener_paths_arg = "paths";
inline constexpr std::string_view opener_with_arg = "with";
// A program name that means "no program": the default handler opens the address.
inline constexpr std::string_view in_app_browser_program = "inAppBrowser";

// Scope entries in the capability data.
inline constexpr std::string_view scope_url_key = "url";
inline constexpr std::string_view scope_path_key = "path";
inline constexpr std::string_view scope_program_key = "app";

inline constexpr std::string_view empty_path_message = "cannot make an empty path absolute";
inline constexpr std::string_view missing_path_message = "path doesn't exist";
inline constexpr std::string_view open_timeout_message = "the desktop did not take the open request in time";

// The leading space belongs to the suffix, so callers append it directly: path "a" with "viewer"
// ends in "a with viewer", and without a program nothing follows.
[[nodiscard]] inline std::string with_suffix(std::optional<std::string_view> with)
{
    return with ? " with " + std::string(*with) : std::string();
}

[[nodiscard]] inline std::string url_not_allowed_message(std::string_view url, std::optional<std::string_view> with)
{
    return "Not allowed to open url " + std::string(url) + with_suffix(with);
}

// The service passes the path as the page wrote it, not the resolved one that was matched.
[[nodiscard]] inline std::string path_not_allowed_message(std::string_view path, std::optional<std::string_view> with)
{
    return "Not allowed to open path " + std::string(path) + with_suffix(with);
}

[[nodiscard]] inline std::string no_parent_message(std::string_view path)
{
    return "Path doesn't have a parent: " + std::string(path);
}

// Used for a spent budget; a repeated open is answered as a success instead.
[[nodiscard]] inline std::string too_many_opens_message(std::string_view target)
{
    return "Too many open requests; not opening " + std::string(target);
}

[[nodiscard]] inline std::string invalid_argument_message(std::string_view command, std::string_view argument)
{
    return "invalid argument `" + std::string(argument) + "` for command `" + std::string(command) + "`";
}

} // namespace qf
