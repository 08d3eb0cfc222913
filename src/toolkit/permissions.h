#pragma once

// The permission lists compiled from config/capabilities at build time, and the rule by which a
// bridge call is matched against them.

#include "toolkit/result.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class GrantContext : unsigned char { Local, Remote };

struct CommandGrant {
    GrantContext context {GrantContext::Local};
    std::optional<url::UrlPattern> url_pattern;  // remote grants only, completed
    std::vector<std::string> window_patterns;  // globs
    std::vector<std::string> webview_patterns;  // globs
    std::optional<std::size_t> scope;  // index into the command scopes, none here
};

struct PermissionLists {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
};

// The lists of this build, made once on first use (the URL patterns are compiled then).
[[nodiscard]] PermissionLists const& build_permissions();

// Returns the grants that let the call through, or the refusal message.
[[nodiscard]] Result<std::vector<CommandGrant const*>> checkCommand(PermissionLists const&,
    std::string_view command_name, std::string_view window_label, std::string_view webview_label,
    url::Url const& page_url);

}  // namespace qf
