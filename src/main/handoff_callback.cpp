/*
 * Raises the main window, then passes the arguments to the deep-link intake, which happens even
 * when no window exists.
 */
#include "main/handoff_callback.h"

#include "main/main_window_label.h"
#include "services/deep_link_service.h"
#include "toolkit/app.h"

namespace qf {

void on_handoff(App& app, DeepLinkService* deep_link, std::vector<std::string> const& args,
    std::string const& /*working_directory*/, LaunchActivation const& activation)
{
    if (auto* window = app.window(main_window_label)) {
        ignore_failure(window->show());
        // An empty activation carries no launch to complete, so plain focus is requested.
        ignore_failure(activation.empty() ? window->set_focus() : window->activate(activation));
    }
    if (deep_link)
        deep_link->intake(args);
}

} // namespace qf
