#pragma once

// What the running shell does with a hand-off from a later process: it brings the main window
// forward, and a deep link among the received arguments goes to the deep-link intake, so a
// quillfen URL opened while the shell runs reaches the sign-in callback.

#include "toolkit/launch_activation.h"

#include <string>
#include <vector>

namespace qf {

class App;
class DeepLinkService;

// Main thread. Shows, then focuses the main window (nothing when there is none; failures are
// ignored): as the end of the later process's launch when it forwarded one, so the launcher's
// busy cursor ends and the raise is not taken for focus stealing. Then hands the argument list,
// program path first, to the deep-link intake (none when the app has no deep-link service).
void on_handoff(App&, DeepLinkService*, std::vector<std::string> const& args, std::string const& working_directory,
    LaunchActivation const& activation = {});

} // namespace qf
