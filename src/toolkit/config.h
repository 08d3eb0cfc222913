#pragma once

// The configuration record and package metadata, fixed at build time. The values come from
// config/shell.json through a generated source file; nothing at run time changes them, so every
// thread may read them without locking.

#include "toolkit/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre; // pre-release, without "-"
    std::string build; // build metadata, without "+"
    friend bool operator==(SemVer const&, SemVer const&) = default;
};

// Semantic Versioning 2.0.0: no leading zeros, non-empty identifiers, ASCII alphanumerics and "-".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view);

enum class IpcPattern : unsigned char { Direct, Isolated };

struct ShellConfig {
    std::optional<std::string_view> display_name;
    std::optional<std::string_view> version;
    std::string_view identifier;
    // app.windows is empty and app.trayIcon absent: the record opens nothing by itself.
    std::size_t declared_windows { 0 };
    bool has_tray_icon { false };
    bool global_bridge { false };
    std::optional<std::string_view> content_security_policy;
    bool freeze_prototype { false };
    IpcPattern ipc_pattern { IpcPattern::Direct };
    std::string_view pages_dir;
    std::span<std::string_view const> bundle_icons;
    // The plugins map as JSON text per service name.
    std::span<std::pair<std::string_view, std::string_view> const> plugins;

    // The settings entry of one service as JSON text, or nothing when the key is missing.
    [[nodiscard]] std::optional<std::string_view> plugin_config(std::string_view service) const;
};

struct PackageMetadata {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 32 by 32 pixels, 8-bit RGBA, row by row from the top.
struct WindowIcon {
    static constexpr std::uint32_t width = 32;
    static constexpr std::uint32_t height = 32;
    std::span<std::uint8_t const> rgba; // 4,096 bytes
};

// Generated at build time.
[[nodiscard]] ShellConfig const& build_config();
[[nodiscard]] std::string_view build_package_authors();
[[nodiscard]] std::string_view build_package_description();
[[nodiscard]] std::string_view build_package_name();
[[nodiscard]] WindowIcon default_window_icon();

// Package metadata derived from the record; parses the version text.
[[nodiscard]] Result<PackageMetadata> make_package_metadata(ShellConfig const&);

} // namespace qf
