// The composition root of the Windows shell: the Win32 backend, the five services in their order,
// the set-up step, and the fatal stops of start-up. Toasts and the web view itself come with the
// WebView2 host; until then a notification is dropped and, with a runtime installed, creating the
// main window fails with a plain error.

#include "main/app_address.h"
#include "main/fatal.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "toolkit/app.h"
#include "toolkit/bundle.h"
#include "toolkit/win32/instance_channel_win32.h"
#include "toolkit/win32/known_folders.h"
#include "toolkit/win32/wide.h"
#include "toolkit/win32/win32_platform.h"

#include <windows.h>

#include <shellapi.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void stop_setup(qf::Error const& error)
{
    qf::fatal_stop(std::string(qf::setup_error_prefix) + error.message);
}

// Drops every toast: Windows notifications arrive with the WebView2 host.
class DroppingNotifier final : public qf::Notifier {
public:
    void show(qf::ToastRequest) override { }
    unsigned system_major_version() const override { return 10; }
};

// The command line as UTF-8, program path first: the C runtime's argv is in the ANSI code page.
std::vector<std::string> command_line()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(qf::win32::to_utf8(wide[i]));
    LocalFree(wide);
    return args;
}

} // namespace

int main()
{
    auto bundle = qf::produce_bundle();
    if (!bundle)
        qf::fatal_stop(bundle.error().message);

    std::string const identifier(bundle->config->identifier);
    qf::Builder builder(qf::win32::make_platform());
    qf::register_services(builder,
        qf::ServiceBackends { .instance_channel = std::make_unique<qf::win32::Win32InstanceChannel>(identifier),
            .scheme_registrar = nullptr,
            .state_folder = [identifier]() -> qf::Result<std::filesystem::path> {
                auto roaming = qf::win32::known_folder(qf::win32::KnownFolder::RoamingAppData);
                if (!roaming)
                    return std::unexpected(roaming.error());
                return *roaming / identifier;
            },
            .notifier = std::make_unique<DroppingNotifier>(),
            .external_opener = nullptr });
    builder.setup(qf::setup_step);

    auto app = builder.build(std::move(*bundle), command_line());
    if (!app)
        qf::fatal_stop(std::string(qf::build_error_prefix) + ": " + app.error().message);
    // The event loop ends the process; Windows never returns here with a window left.
    std::exit((*app)->run(stop_setup));
}
