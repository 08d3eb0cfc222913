#pragma once

// Everything one backend provides, in one record: what the composition root (src/main) gets from
// the backend it picks and hands to the core and the services. A backend for another system
// implements each interface of this folder and fills every member.

#include "toolkit/platform/external_opener.h"
#include "toolkit/platform/folder_resolver.h"
#include "toolkit/platform/instance_channel.h"
#include "toolkit/platform/notifier.h"
#include "toolkit/platform/platform.h"
#include "toolkit/platform/scheme_registrar.h"

#include <memory>
#include <string>

namespace qf {

// What the composition root tells a backend about the shell it runs.
struct BackendOptions {
    PlatformOptions platform;
    // The name users see, for the scheme registration (the desktop entry, the registry's
    // friendly name).
    std::string display_name;
};

struct Backend {
    std::unique_ptr<Platform> platform;
    std::shared_ptr<FolderResolver const> folders;
    std::unique_ptr<InstanceChannel> instance_channel;
    // Null when the system gives no way to register a scheme for this executable; the deep-link
    // service then fails the registration commands.
    std::unique_ptr<SchemeRegistrar> scheme_registrar;
    std::unique_ptr<Notifier> notifier;
    std::shared_ptr<ExternalOpener> external_opener;
};

} // namespace qf
