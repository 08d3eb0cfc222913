/*
 * Builds the backend record from one folder resolver, shared by the platform and the record
 * itself, and one identifier that names both the instance channel and the scheme registrar.
 */
#include "toolkit/linux/linux_backend.h"

#include "toolkit/linux/gtk_module_loader.h"
#include "toolkit/linux/instance_channel_unix.h"
#include "toolkit/linux/scheme_registrar_xdg.h"
#include "toolkit/linux/xdg_folders.h"

namespace qf {

Backend make_linux_backend(BackendOptions options)
{
    auto folders = std::make_shared<XdgFolderResolver const>();
    // Copied first, because options.platform is moved away by the first initializer below, before
    // the registrar's initializer runs.
    std::string const identifier = options.platform.identifier;
    options.platform.folders = folders;
    UnixInstanceChannelOptions instance;
    instance.identifier = identifier;
    return Backend { .platform = make_module_platform(std::move(options.platform)),
        .folders = std::move(folders),
        .instance_channel = std::make_unique<UnixInstanceChannel>(std::move(instance)),
        .scheme_registrar = make_xdg_scheme_registrar(identifier, options.display_name),
        .notifier = make_module_notifier(),
        .external_opener = make_module_external_opener() };
}

} // namespace qf
