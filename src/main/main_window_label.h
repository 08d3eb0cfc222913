#pragma once

#include <string_view>

namespace qf {

// The shell's only window; every part that acts on it finds it by this label.
inline constexpr std::string_view main_window_label = "main";

} // namespace qf
