/*
 * Opens the main window and connects the sign-in handler. The hooks are built first, because they
 * travel to create_window inside the same options as the first page; a failed window returns its
 * error before anything is subscribed.
 */
#include "main/setup_step.h"

#include "main/app_address.h"
#include "main/fatal.h"
#include "main/main_window_label.h"
#include "main/navigation_hooks.h"
#include "main/page_load_hook.h"
#include "main/signin_handler.h"
#include "toolkit/app.h"
#include "toolkit/pages.h"

namespace qf {

std::string splash_page_address()
{
    // Uses the suffix that is_splash_hand_off looks for, so the two must stay in step or the
    // window would remain on the splash page.
    return std::string(local_asset_origin) + std::string(splash_path_suffix);
}

WindowOptions main_window_options(WindowHooks hooks)
{
    WindowOptions options;
    options.label = std::string(main_window_label);
    options.title = std::string(main_window_title);
    options.first_page = splash_page_address();
    options.inner_size = main_window_size;
    options.min_inner_size = main_window_min_size;
    options.maximized = true;
    options.centered = true;
    options.visibility = Visibility::Shown;
    options.top_frame_scripts = { std::string(desktop_flag_script) };
    options.hooks = std::move(hooks);
    return options;
}

Result<void> setup_step(App& app, ShellServices const& services)
{
    WindowHooks hooks { .navigation_decision = navigation_hook(services.opener),
        .new_window_requested = new_window_hook(services.opener),
        .page_load = page_load_hook(app_address(), fatal_stop) };
    auto window = app.create_window(main_window_options(std::move(hooks)));
    if (!window)
        return std::unexpected(window.error());
    // Subscribing replays links that arrived earlier, so it waits until there is a window to
    // navigate. The service must have been started by now, or subscribe does nothing.
    subscribe_signin_handler(app, services.deep_link);
    return {};
}

} // namespace qf
