/*
 * Builds the set of Windows services: one folder resolver is created first and shared between the
 * event loop and the returned record, and the application identifier names the instance channel
 * and the scheme registrar.
 */
#include "toolkit/win32/windows_backend.h"

#include "toolkit/win32/instance_channel_win32.h"
#include "toolkit/win32/known_folder_resolver.h"
#include "toolkit/win32/scheme_registrar_registry.h"
#include "toolkit/win32/shell_external_opener.h"
#include "toolkit/win32/toast_notifier.h"
#include "toolkit/win32/win32_platform.h"

namespace qf::win32 {

Backend make_windows_backend(BackendOptions options)
{
    auto folders = std::make_shared<KnownFolderResolver const>();
    // A copy, because options.platform is moved from below before the later initializers read the
    // identifier.
    std::string const identifier = options.platform.identifier;
    options.platform.folders = folders;
    return Backend { .platform = make_win32_platform(std::move(options.platform)),
        .folders = std::move(folders),
        .instance_channel = std::make_unique<Win32InstanceChannel>(identifier),
        .scheme_registrar = make_registry_scheme_registrar(identifier),
        .notifier = std::make_unique<ToastNotifier>(),
        .external_opener = make_shell_external_opener() };
}

} // namespace qf::win32
