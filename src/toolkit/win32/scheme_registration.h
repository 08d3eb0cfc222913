#pragma once

// The registry entries that make a URL scheme start the shell on Windows, per user, as plain
// constants without any Windows header: the shell's registrar (scheme_registrar_registry.cpp) writes
// them, and the installer writes the same ones from an include that tools/gen_installer_defines.cpp
// makes of these constants when the installer is built, so the two cannot drift apart.
//
//   HKEY_CURRENT_USER\<classes_key><scheme>          (default) <description_prefix><identifier><description_suffix>
//                                                    "URL Protocol" empty text
//   ...\<scheme><default_icon_key>                   (default)      <EXE><default_icon_suffix>
//   ...\<scheme><open_command_key>                   (default)      <open_command_prefix><EXE><open_command_suffix>

#include <string_view>

namespace qf::scheme_registration {

inline constexpr std::string_view classes_key = "Software\\Classes\\";
inline constexpr std::string_view description_prefix = "URL:";
inline constexpr std::string_view description_suffix = " protocol";
inline constexpr std::string_view url_protocol_value = "URL Protocol";
inline constexpr std::string_view default_icon_key = "\\DefaultIcon";
inline constexpr std::string_view default_icon_suffix = ",0";
inline constexpr std::string_view open_command_key = "\\shell\\open\\command";
// The executable in double quotes, a space, and %1 in double quotes.
inline constexpr std::string_view open_command_prefix = "\"";
inline constexpr std::string_view open_command_suffix = "\" \"%1\"";

} // namespace qf::scheme_registration
