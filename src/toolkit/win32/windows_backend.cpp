#include "toolkit/win32/windows_backend.h"

#include "toolkit/win32/instance_channel_win32.h"
#include "toolkit/win32/known_folder_resolver.h"
#include "toolkit/win32/scheme_registrar_registry.h"
#include "toolkit/win32/shell_external_opener.h"
#include "toolkit/win32/win32_platform.h"

namespace qf::win32 {

namespace {

// Drops every toast: Windows notifications arrive with the WebView2 host.
class DroppingNotifier final : public Notifier {
public:
    void show(ToastRequest) override { }
    unsigned system_major_version() const override { return 10; }
};

} // namespace

Backend make_windows_backend(BackendOptions options)
{
    auto folders = std::make_shared<KnownFolderResolver const>();
    std::string const identifier = options.platform.identifier;
    options.platform.folders = folders;
    return Backend { .platform = make_platform(),
        .folders = std::move(folders),
        .instance_channel = std::make_unique<Win32InstanceChannel>(identifier),
        .scheme_registrar = make_registry_scheme_registrar(identifier),
        .notifier = std::make_unique<DroppingNotifier>(),
        .external_opener = make_shell_external_opener() };
}

} // namespace qf::win32
