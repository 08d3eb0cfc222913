#pragma once

// The permission lists compiled from config/capabilities at build time, and the rule by which a
// bridge call is matched against them.

#include "toolkit/result.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class GrantContext : unsigned char { Local, Remote };

struct CommandGrant {
    GrantContext context { GrantContext::Local };
    std::optional<url::UrlPattern> url_pattern; // remote grants only, completed
    std::vector<std::string> window_patterns; // globs
    std::vector<std::string> webview_patterns; // globs
    std::optional<std::size_t> scope; // index into PermissionLists::command_scopes
};

// Scope data as the capability files write it: entries that only the command's service reads
// (the opener's are objects such as {"url": "https://*"} with an optional "app" program rule).
struct CommandScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct PermissionLists {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    // Scope data referenced by grants (CommandGrant::scope), and given for a whole service, by
    // service name ("opener"). A command sees its grants' entries followed by its service's.
    std::vector<CommandScope> command_scopes;
    std::map<std::string, CommandScope, std::less<>> global_scopes;
};

// The capability of this build as the generator writes it down (config/capabilities): plain text
// that build_permissions() turns into the lists.
struct GrantSource {
    GrantContext context { GrantContext::Local };
    std::string_view url_pattern; // remote grants
    std::span<std::string_view const> window_patterns;
    std::span<std::string_view const> webview_patterns;
    // The grant's scope as JSON text {"allow": [...], "deny": [...]}, empty when it has none.
    std::string_view scope_json {};
};

struct CommandGrantsSource {
    std::string_view command; // "plugin:notification|notify"
    std::span<GrantSource const> grants;
};

struct CapabilitySource {
    std::span<CommandGrantsSource const> allowed_commands;
    std::span<CommandGrantsSource const> denied_commands;
};

// The permission catalogue: for each service key ("core:window", "notification"), its
// permissions with the commands each allows or denies, and the default set. It plays no part in
// the check; only the lists decide.
struct PermissionEntry {
    std::string_view identifier; // "allow-notify"
    std::span<std::string_view const> allow; // command names without prefix
    std::span<std::string_view const> deny;
};

struct ServicePermissions {
    std::string_view key;
    std::span<PermissionEntry const> permissions;
    std::span<std::string_view const> default_set; // permission identifiers or other sets
};

// Generated at build time.
[[nodiscard]] CapabilitySource const& capability_source();
[[nodiscard]] std::span<ServicePermissions const> permission_catalogue();

// The lists of this build, made once on first use (the URL patterns are compiled then). Defined
// in main/bundle.cpp, beside the bundle that holds them.
[[nodiscard]] PermissionLists const& build_permissions();

// Builds lists from a capability source; a URL pattern that does not compile leaves its grant
// matching no page.
[[nodiscard]] PermissionLists make_permissions(CapabilitySource const&);

// Whether a page belongs to the shell's local asset origin, in its custom-scheme or HTTPS form.
[[nodiscard]] bool is_local_page(url::Url const&);

// Returns the grants that let the call through, or the refusal message.
[[nodiscard]] Result<std::vector<CommandGrant const*>> check_command(PermissionLists const&,
    std::string_view command_name, std::string_view window_label, std::string_view webview_label,
    url::Url const& page_url);

} // namespace qf
