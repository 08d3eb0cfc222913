/*
 * Turns capability data into allow and deny entries and tests one open against them. Collecting
 * parses the entries of the grants and then the service-wide ones into a single scope; the check
 * then looks for an entry whose kind, program rule and pattern all match. A matching deny entry
 * settles the matter before the allow list is read, so the order of entries within a list does not
 * change the outcome, and an empty scope allows nothing.
 */
#include "services/opener_scope.h"

#include "services/opener_messages.h"
#include "url/glob.h"

#include <algorithm>
#include <filesystem>

namespace qf {

namespace {

void append_entries(std::vector<OpenerScopeEntry>& out, std::vector<nlohmann::json> const& entries)
{
    for (auto const& value : entries) {
        if (auto entry = parse_opener_scope_entry(value))
            out.push_back(std::move(*entry));
    }
}

void append_scope(OpenerScope& out, CommandScope const& scope)
{
    append_entries(out.allow, scope.allow);
    append_entries(out.deny, scope.deny);
}

bool entry_matches(
    OpenerScopeEntry const& entry, OpenTargetKind kind, std::string_view target, std::optional<std::string_view> with)
{
    if (entry.kind != kind || !entry.program.matches(with))
        return false;
    auto const slash = kind == OpenTargetKind::Url ? url::GlobSlash::Crosses : url::GlobSlash::Literal;
    return url::glob_match(entry.pattern, target, slash);
}

} // namespace

bool ProgramRule::matches(std::optional<std::string_view> with) const
{
    switch (kind) {
    case Kind::Default:
        return !with;
    case Kind::Switch:
        // The call's program plays no part here: an entry that is on also matches a call naming
        // none, and one that is off matches nothing, even in the deny list.
        return enabled;
    case Kind::Named:
        return with && *with == program;
    }
    return false;
}

std::optional<OpenerScopeEntry> parse_opener_scope_entry(nlohmann::json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    OpenerScopeEntry entry;
    auto const url = value.find(scope_url_key);
    auto const path = value.find(scope_path_key);
    // Exactly one of the two keys may be present: {"url": "x", "path": null} is refused, since a
    // null path still counts as present.
    if (url != value.end() && url->is_string() && path == value.end()) {
        entry.kind = OpenTargetKind::Url;
        entry.pattern = url->get<std::string>();
    } else if (path != value.end() && path->is_string() && url == value.end()) {
        entry.kind = OpenTargetKind::Path;
        entry.pattern = path->get<std::string>();
        if constexpr (std::filesystem::path::preferred_separator == '\\')
            std::ranges::replace(entry.pattern, '\\', '/');
    } else {
        return std::nullopt;
    }
    auto const program = value.find(scope_program_key);
    if (program == value.end() || program->is_null()) {
        entry.program.kind = ProgramRule::Kind::Default;
    } else if (program->is_boolean()) {
        entry.program.kind = ProgramRule::Kind::Switch;
        entry.program.enabled = program->get<bool>();
    } else if (program->is_string()) {
        entry.program.kind = ProgramRule::Kind::Named;
        entry.program.program = program->get<std::string>();
    } else {
        // An "app" of another type, such as a number, drops the whole entry, so it never falls
        // back to the default-program rule.
        return std::nullopt;
    }
    return entry;
}

OpenerScope collect_opener_scope(PermissionLists const& lists, std::span<CommandGrant const* const> grants)
{
    OpenerScope scope;
    for (auto const* grant : grants) {
        // A null grant, one without a scope, or an index past the list adds no entries rather than
        // failing the call.
        if (grant && grant->scope && *grant->scope < lists.command_scopes.size())
            append_scope(scope, lists.command_scopes[*grant->scope]);
    }
    if (auto global = lists.global_scopes.find(opener_service_name); global != lists.global_scopes.end())
        append_scope(scope, global->second);
    return scope;
}

bool is_open_allowed(
    OpenerScope const& scope, OpenTargetKind kind, std::string_view target, std::optional<std::string_view> with)
{
    auto const matches = [&](OpenerScopeEntry const& entry) { return entry_matches(entry, kind, target, with); };
    if (std::ranges::any_of(scope.deny, matches))
        return false;
    return std::ranges::any_of(scope.allow, matches);
}

} // namespace qf
