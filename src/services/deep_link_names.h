#pragma once

// Names of the deep-link service as pages, the desktop and the shell's own handler see them.

#include <string_view>

namespace qf {

inline constexpr std::string_view deep_link_service_name = "deep-link";

// Payload: a JSON array of URL strings.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

inline constexpr std::string_view deep_link_get_current_command = "get_current";
inline constexpr std::string_view deep_link_register_command = "register";
inline constexpr std::string_view deep_link_unregister_command = "unregister";
inline constexpr std::string_view deep_link_is_registered_command = "is_registered";
inline constexpr std::string_view deep_link_protocol_argument = "protocol";

// The configured schemes: plugins["deep-link"].desktop.schemes.
inline constexpr std::string_view deep_link_config_desktop = "desktop";
inline constexpr std::string_view deep_link_config_schemes = "schemes";

} // namespace qf
