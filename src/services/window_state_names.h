#pragma once

// Names of the window-state service as the bridge, the state file and callers see them.

#include <string_view>

namespace qf {

inline constexpr std::string_view window_state_service_name = "window-state";
inline constexpr std::string_view window_state_file_name = ".window-state.json";

inline constexpr std::string_view window_state_save_command = "save_window_state";
inline constexpr std::string_view window_state_restore_command = "restore_state";
inline constexpr std::string_view window_state_filename_command = "filename";
inline constexpr std::string_view window_state_flags_argument = "flags";
inline constexpr std::string_view window_state_label_argument = "label";

inline constexpr std::string_view invalid_flags_prefix = "Invalid state flags bits: ";
inline constexpr std::string_view window_not_found_prefix = "Couldn't find window with label: ";

// The members of one record in the state file, in the order they are written.
inline constexpr std::string_view placement_width_member = "width";
inline constexpr std::string_view placement_height_member = "height";
inline constexpr std::string_view placement_x_member = "x";
inline constexpr std::string_view placement_y_member = "y";
inline constexpr std::string_view placement_prev_x_member = "prev_x";
inline constexpr std::string_view placement_prev_y_member = "prev_y";
inline constexpr std::string_view placement_maximized_member = "maximized";
inline constexpr std::string_view placement_visible_member = "visible";
inline constexpr std::string_view placement_decorated_member = "decorated";
inline constexpr std::string_view placement_fullscreen_member = "fullscreen";

} // namespace qf
