/*
 * Builds the services from the backend's parts and gives each part to the service that uses it.
 * The external opener alone is shared, between the opener service and the notification click
 * callback.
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

void register_services(Builder& builder, ServiceBackends backends)
{
    builder.register_service(std::make_unique<SingleInstanceService>(std::move(backends.instance_channel), on_handoff));
    // Copied before the next statement moves the member away; taken afterwards, the pointer would
    // be null and toast clicks would have no opener.
    auto const opener = backends.external_opener;
    builder.register_service(std::make_unique<OpenerService>(std::move(backends.external_opener)));
    builder.register_service(std::make_unique<WindowStateService>(std::move(backends.state_folder)));
    builder.register_service(std::make_unique<DeepLinkService>(std::move(backends.scheme_registrar)));
    builder.register_service(std::make_unique<NotificationService>(std::move(backends.notifier),
        [opener](App& app, ToastClicked const& clicked) { on_toast_clicked(app, clicked, opener.get()); }));
}

} // namespace qf
