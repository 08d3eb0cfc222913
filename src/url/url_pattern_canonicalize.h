#pragma once

// The encoding callbacks of URL Pattern: each canonicalizes a piece of a component the way the
// URL parser would, or fails. Input is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace qf::url::pattern {

[[nodiscard]] std::optional<std::string> canonicalize_protocol(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_username(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_password(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_hostname(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_ipv6_hostname(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_port(
    std::string_view port, std::optional<std::string_view> protocol = {});
[[nodiscard]] std::optional<std::string> canonicalize_pathname(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_opaque_pathname(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_search(std::string_view);
[[nodiscard]] std::optional<std::string> canonicalize_hash(std::string_view);

} // namespace qf::url::pattern
