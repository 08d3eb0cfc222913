#pragma once

// The shell's services and their order. Registration order is start order: single-instance first,
// so a second process hands over before anything else happens, then opener, window-state,
// deep-link and notification.

#include "services/deep_link_service.h"
#include "services/window_state_service.h"
#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/instance_channel.h"
#include "toolkit/platform/notifier.h"
#include "toolkit/platform/scheme_registrar.h"

#include <memory>

namespace qf {

class Builder;
class DeepLinkService;
class OpenerService;

// What the services need from the system, provided by the backend the composition root picks.
struct ServiceBackends {
    std::unique_ptr<InstanceChannel> instance_channel;
    std::unique_ptr<SchemeRegistrar> scheme_registrar;
    StateFolderResolver state_folder;
    std::unique_ptr<Notifier> notifier;
    std::shared_ptr<ExternalOpener> external_opener;
};

// The services that the shell's own hooks call, typed. The App that the builder makes owns them;
// the pointers hold for its life.
struct ShellServices {
    OpenerService* opener { nullptr };
    DeepLinkService* deep_link { nullptr };
};

[[nodiscard]] ShellServices register_services(Builder&, ServiceBackends);

} // namespace qf
