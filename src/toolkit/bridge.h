#pragma once

// The command bridge on the shell's side: every call from a page is checked against the
// permission lists, then runs on the worker pool; the answer comes back on the main thread.

#include "toolkit/platform.h"

#include <string>
#include <string_view>

namespace qf {

class App;

inline constexpr std::string_view plugin_prefix = "plugin:";

// Refusal and failure messages of the bridge, as the page receives them.
[[nodiscard]] std::string acl_refusal_message(std::string_view command_name);
[[nodiscard]] std::string plugin_not_found_message(std::string_view service);
[[nodiscard]] std::string command_not_found_message(std::string_view command);

// Main thread. `reply` is called exactly once, on the main thread.
void dispatch_invoke(App&, Window&, InvokeRequest, InvokeReply);

}  // namespace qf
