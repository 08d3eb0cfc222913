#pragma once

// The shell's one way to stop during start-up: the message goes to the error output and the
// process ends at once, abnormally, with no clean-up and no exit hooks.

#include <string_view>

namespace qf {

// Exit status of a fatal stop. A plain failure status rather than abort(): the stop is deliberate,
// so it must not leave a core dump or a crash report behind.
inline constexpr int fatal_exit_status = 1;

[[noreturn]] void fatal_stop(std::string_view message);

} // namespace qf
