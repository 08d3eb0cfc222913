/*
 * Runs the shell from build-time values to exit status: it produces the bundle, makes the backend
 * from it, registers the services and the set-up step, then builds and runs the app. The parts of
 * the backend record are moved out one by one, into the builder and the services. A failed bundle
 * or build goes straight to fatal_stop, and stop_setup is the handler given to the backend and the
 * event loop.
 */
#include "main/shell.h"

#include "main/app_address.h"
#include "main/bundle.h"
#include "main/fatal.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "toolkit/app.h"

#include <filesystem>
#include <string>

namespace qf {

namespace {

[[noreturn]] void stop_setup(Error const& error)
{
    fatal_stop(std::string(setup_error_prefix) + error.message);
}

} // namespace

int run_shell(Backend (*make_backend)(BackendOptions), std::vector<std::string> args)
{
    // The build-time values come first: the backend names its folders after the identifier and
    // serves the embedded pages.
    auto bundle = produce_bundle();
    if (!bundle)
        fatal_stop(bundle.error().message);

    // Own copies, because the bundle is moved into build() further down while the state-folder
    // resolver still holds the identifier.
    std::string const identifier(bundle->config->identifier);
    std::string const display_name(bundle->config->display_name.value_or(identifier));
    auto backend = make_backend(BackendOptions { .platform = { .identifier = identifier,
                                                     .display_name = display_name,
                                                     .pages = bundle->pages,
                                                     .icon = bundle->icon,
                                                     .app_host = std::string(app_host()),
                                                     .app_origin = app_origin(),
                                                     .folders = nullptr,
                                                     .web_runtime_failed = stop_setup },
        .display_name = display_name });
    Builder builder(std::move(backend.platform));
    auto const services = register_services(builder,
        ServiceBackends { .instance_channel = std::move(backend.instance_channel),
            .scheme_registrar = std::move(backend.scheme_registrar),
            .state_folder = [user_folders = backend.folders, identifier]() -> Result<std::filesystem::path> {
                // Looked up when the resolver is called, so a missing config folder becomes an
                // error for that caller. A config folder /home/a/.config and the identifier
                // org.example give /home/a/.config/org.example.
                auto config = user_folders->user_folder(UserFolder::Config);
                if (!config)
                    return std::unexpected(config.error());
                return *config / identifier;
            },
            .notifier = std::move(backend.notifier),
            .external_opener = std::move(backend.external_opener) });
    builder.setup([services](App& app) { return setup_step(app, services); });

    // The bundle is given away only here, after the backend options have read its names, pages and
    // icon.
    auto app = builder.build(std::move(*bundle), std::move(args));
    if (!app)
        fatal_stop(std::string(build_error_prefix) + ": " + app.error().message);
    return (*app)->run(stop_setup);
}

} // namespace qf
