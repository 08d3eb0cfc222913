/*
 * Turns the generated capability text into lookup lists and decides from them whether a page may
 * call a command. make_permissions() runs add_grants() over the allowed and then the denied
 * commands, and both passes append to one scope vector. check_command() classes the page with
 * is_local_page(), lets a denial win, and then collects the allowed grants that grant_covers()
 * accepts. An empty result is still a success for a local page naming a command without the plugin
 * prefix.
 */
#include "toolkit/permissions.h"

#include "toolkit/bridge.h"
#include "toolkit/pages.h"
#include "url/glob.h"

namespace qf {

namespace {

constexpr std::string_view https_scheme = "https";

std::vector<std::string> to_strings(std::span<std::string_view const> views)
{
    return { views.begin(), views.end() };
}

std::vector<nlohmann::json> scope_entries(nlohmann::json const& scope, char const* member)
{
    std::vector<nlohmann::json> entries;
    if (auto it = scope.find(member); it != scope.end() && it->is_array())
        entries.assign(it->begin(), it->end());
    return entries;
}

void add_grants(std::map<std::string, std::vector<CommandGrant>, std::less<>>& map,
    std::span<CommandGrantsSource const> sources, std::vector<CommandScope>& scopes)
{
    for (auto const& source : sources) {
        // Creates the entry even when the source has no grants, and for a denied command that key
        // alone is enough to refuse it. A command listed twice gets its grants appended to the
        // same vector.
        auto& grants = map[std::string(source.command)];
        for (auto const& grant_source : source.grants) {
            CommandGrant grant;
            grant.context = grant_source.context;
            grant.window_patterns = to_strings(grant_source.window_patterns);
            grant.webview_patterns = to_strings(grant_source.webview_patterns);
            if (grant.context == GrantContext::Remote) {
                auto compiled = url::compile_capability_pattern(grant_source.url_pattern);
                if (compiled)
                    grant.url_pattern = std::move(*compiled);
            }
            if (!grant_source.scope_json.empty()) {
                // The generator wrote and checked this text; a grant whose scope does not read
                // carries an empty scope, which allows nothing.
                auto scope = nlohmann::json::parse(grant_source.scope_json, nullptr, /*allow_exceptions=*/false);
                CommandScope entries;
                // A failed parse gives a discarded value instead of an exception; that is not an
                // object, so both lists stay empty.
                if (scope.is_object()) {
                    entries.allow = scope_entries(scope, "allow");
                    entries.deny = scope_entries(scope, "deny");
                }
                // The index is taken before the push: with 3 scopes stored, this grant gets 3 and
                // its entries land there. It stays valid while the vector grows, where a pointer
                // might not.
                grant.scope = scopes.size();
                scopes.push_back(std::move(entries));
            }
            grants.push_back(std::move(grant));
        }
    }
}

bool any_glob_matches(std::vector<std::string> const& patterns, std::string_view label)
{
    for (auto const& pattern : patterns) {
        if (url::glob_match(pattern, label))
            return true;
    }
    return false;
}

bool grant_covers(CommandGrant const& grant, bool local_page, url::Url const& page_url, std::string_view window_label,
    std::string_view webview_label)
{
    if (local_page) {
        if (grant.context != GrantContext::Local)
            return false;
    } else if (grant.context != GrantContext::Remote || !grant.url_pattern || !grant.url_pattern->test(page_url)) {
        return false;
    }
    // One matching label is enough, window or webview; a grant with no patterns of either kind
    // covers nothing.
    return any_glob_matches(grant.window_patterns, window_label)
        || any_glob_matches(grant.webview_patterns, webview_label);
}

} // namespace

PermissionLists make_permissions(CapabilitySource const& source)
{
    PermissionLists lists;
    add_grants(lists.allowed_commands, source.allowed_commands, lists.command_scopes);
    add_grants(lists.denied_commands, source.denied_commands, lists.command_scopes);
    return lists;
}

bool is_local_page(url::Url const& page)
{
    if (page.port())
        return false;
    if (page.scheme() == local_asset_scheme)
        return page.host() == local_asset_host;
    return page.scheme() == https_scheme && page.host() == local_asset_https_host;
}

Result<std::vector<CommandGrant const*>> check_command(PermissionLists const& lists, std::string_view command_name,
    std::string_view window_label, std::string_view webview_label, url::Url const& page_url)
{
    bool const local_page = is_local_page(page_url);
    // The name alone decides: contexts, URL patterns and labels of denied grants are not looked
    // at.
    if (lists.denied_commands.contains(command_name))
        return make_error(acl_refusal_message(command_name));
    // These pointers reach into lists, so they hold only while its grant vectors live unchanged.
    std::vector<CommandGrant const*> remaining;
    if (auto found = lists.allowed_commands.find(command_name); found != lists.allowed_commands.end()) {
        for (auto const& grant : found->second) {
            if (grant_covers(grant, local_page, page_url, window_label, webview_label))
                remaining.push_back(&grant);
        }
    }
    if (!remaining.empty())
        return remaining;
    // The shell defines no permissions for commands of its own, so a local page may name one;
    // the bridge then answers that there is no such command.
    if (local_page && !command_name.starts_with(plugin_prefix))
        return remaining;
    return make_error(acl_refusal_message(command_name));
}

} // namespace qf
