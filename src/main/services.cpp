/*
 * Builds the shell's services from the backend parts and registers them with the builder, which
 * takes ownership. Bare pointers to the opener and deep-link services go back to the caller for
 * its hooks, and the callbacks for hand-offs and toast clicks are bound here.
 */
#include "main/services.h"

#include "main/handoff_callback.h"
#include "main/toast_click.h"
#include "services/deep_link_service.h"
#include "services/notification_service.h"
#include "services/opener_service.h"
#include "services/single_instance_service.h"
#include "toolkit/app.h"

#include <memory>

namespace qf {

ShellServices register_services(Builder& builder, ServiceBackends backends)
{
    // Copied before the next line moves the member out and leaves it null; the toast callback
    // needs its own share.
    auto const external_opener = backends.external_opener;
    auto opener = std::make_unique<OpenerService>(std::move(backends.external_opener));
    auto deep_link = std::make_unique<DeepLinkService>(std::move(backends.scheme_registrar));
    // Taken while the unique_ptrs still own the services; after the moves below, get() would
    // return null.
    ShellServices const services { .opener = opener.get(), .deep_link = deep_link.get() };
    builder.register_service(std::make_unique<SingleInstanceService>(std::move(backends.instance_channel),
        [deep_link = services.deep_link](App& app, std::vector<std::string> const& args,
            std::string const& working_directory,
            LaunchActivation const& activation) { on_handoff(app, deep_link, args, working_directory, activation); }));
    builder.register_service(std::move(opener));
    builder.register_service(std::make_unique<WindowStateService>(std::move(backends.state_folder)));
    builder.register_service(std::move(deep_link));
    builder.register_service(std::make_unique<NotificationService>(
        std::move(backends.notifier), [external_opener](App& app, ToastClicked const& clicked) {
            on_toast_clicked(app, clicked, external_opener.get());
        }));
    return services;
}

} // namespace qf
