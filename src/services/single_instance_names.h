#pragma once

// Names of the single-instance hand-off. Two processes of the shell, possibly of different builds,
// must agree on every one of them, so none may change.

#include <cstdint>
#include <string_view>

namespace qf {

inline constexpr std::string_view single_instance_service_name = "single-instance";

// Appended to the application identifier: the name of the per-user instance object (on Linux the
// socket, and with ".lock" after it the lock file).
inline constexpr std::string_view instance_name_suffix = "-sim";
inline constexpr std::string_view instance_lock_suffix = ".lock";

// Marks a message as a hand-off; anything else that reaches the running instance is dropped.
inline constexpr std::uint32_t handoff_mark = 1542;

} // namespace qf
