#pragma once

// Which addresses and paths the opener's commands may open: the allow and deny entries of the
// grants that let a call through, followed by the entries given for the whole service.

#include "toolkit/permissions.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class OpenTargetKind : unsigned char { Url, Path };

// Which named program (the call's `with`) an entry admits.
struct ProgramRule {
    enum class Kind : unsigned char {
        Default, // the call names no program
        Switch, // any call when on, none when off
        Named, // the call names exactly `program`
    };
    Kind kind { Kind::Default };
    bool enabled { false };
    std::string program;

    [[nodiscard]] bool matches(std::optional<std::string_view> with) const;
};

struct OpenerScopeEntry {
    OpenTargetKind kind { OpenTargetKind::Url };
    std::string pattern; // shell wildcard
    ProgramRule program;
};

struct OpenerScope {
    std::vector<OpenerScopeEntry> allow;
    std::vector<OpenerScopeEntry> deny;
};

// Reads one entry of the capability data ({"url": …} or {"path": …}, optional "app": a switch or a
// program name). Anything else is no opener entry.
[[nodiscard]] std::optional<OpenerScopeEntry> parse_opener_scope_entry(nlohmann::json const&);

// The scope one call sees: the entries of `grants` in order, then the service's own entries.
[[nodiscard]] OpenerScope collect_opener_scope(PermissionLists const&, std::span<CommandGrant const* const> grants);

// A deny entry of the kind that matches wins; otherwise an allow entry must match. URL patterns
// match the whole address text, "*" crossing "/"; path patterns never let "*" or "?" cross "/".
// Paths are matched with "/" between their parts. Where the system separates them with a backslash
// (Windows), a backslash in a path entry is a separator too, as in the system's own paths, and no
// escape.
[[nodiscard]] bool is_open_allowed(
    OpenerScope const&, OpenTargetKind, std::string_view target, std::optional<std::string_view> with);

} // namespace qf
