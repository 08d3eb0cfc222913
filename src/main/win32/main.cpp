// The composition root of the Windows shell: the Win32 backend, the five services in their order,
// the set-up step, and the fatal stops of start-up. Everything of the system's comes from the
// backend record: the event loop with its WebView2 windows, toasts, folders, the single-instance
// channel, the scheme registrar and the external opener. A web runtime that cannot start, whether
// missing (after its dialog) or failing to create the web view, ends in the set-up's fatal stop.

#include "main/app_address.h"
#include "main/fatal.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "toolkit/app.h"
#include "toolkit/bundle.h"
#include "toolkit/win32/wide.h"
#include "toolkit/win32/windows_backend.h"

#include <windows.h>

#include <shellapi.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void stop_setup(qf::Error const& error)
{
    qf::fatal_stop(std::string(qf::setup_error_prefix) + error.message);
}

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
    auto backend = qf::win32::make_windows_backend(qf::BackendOptions { .platform = { .identifier = identifier,
                                                                            .pages = bundle->pages,
                                                                            .icon = bundle->icon,
                                                                            .app_host = std::string(qf::app_host()),
                                                                            .app_origin = qf::app_origin(),
                                                                            .folders = nullptr,
                                                                            .web_runtime_failed = stop_setup },
        .display_name = std::string(bundle->config->display_name.value_or(identifier)) });
    qf::Builder builder(std::move(backend.platform));
    qf::register_services(builder,
        qf::ServiceBackends { .instance_channel = std::move(backend.instance_channel),
            .scheme_registrar = std::move(backend.scheme_registrar),
            .state_folder = [user_folders = backend.folders, identifier]() -> qf::Result<std::filesystem::path> {
                auto config = user_folders->user_folder(qf::UserFolder::Config);
                if (!config)
                    return std::unexpected(config.error());
                return *config / identifier;
            },
            .notifier = std::move(backend.notifier),
            .external_opener = std::move(backend.external_opener) });
    builder.setup(qf::setup_step);

    auto app = builder.build(std::move(*bundle), command_line());
    if (!app)
        qf::fatal_stop(std::string(qf::build_error_prefix) + ": " + app.error().message);
    // The event loop ends the process; Windows never returns here with a window left.
    std::exit((*app)->run(stop_setup));
}
