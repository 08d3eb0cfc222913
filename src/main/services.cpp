#include "main/services.h"

#include "main/placeholder_services.h"
#include "services/notification_service.h"
#include "services/opener_service.h"
#include "toolkit/app.h"

#include <memory>

namespace qf {

void register_services(Builder& builder, ServiceBackends backends)
{
    builder.register_service(std::make_unique<PlaceholderService>("single-instance"));
    builder.register_service(std::make_unique<OpenerService>(std::move(backends.external_opener)));
    builder.register_service(std::make_unique<WindowStateService>(std::move(backends.state_folder)));
    builder.register_service(std::make_unique<PlaceholderService>("deep-link"));
    builder.register_service(std::make_unique<NotificationService>(std::move(backends.notifier)));
}

}  // namespace qf
