/*
 * Moves the window from the splash page to the web app when the splash load finishes; other
 * page-load events pass through without effect.
 */
#include "main/page_load_hook.h"

#include "main/app_address.h"

namespace qf {

bool is_splash_hand_off(PageLoadEvent event, url::Url const& page)
{
    return event == PageLoadEvent::Finished && page.path().ends_with(splash_path_suffix);
}

std::function<void(Window&, PageLoadEvent, url::Url const&)> page_load_hook(
    std::string_view app_address, FatalStop stop)
{
    // The address is captured as a view, so its text must outlive the hook.
    return [app_address, stop](Window& window, PageLoadEvent event, url::Url const& page) {
        if (!is_splash_hand_off(event, page))
            return;
        auto target = parse_app_address(app_address);
        if (!target) {
            stop(invalid_app_address_message);
            return;
        }
        ignore_failure(window.navigate(*target));
    };
}

} // namespace qf
