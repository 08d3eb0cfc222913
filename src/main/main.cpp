// The composition root of the Linux shell: the only place that names a backend. It picks the Linux
// backend, hands its parts to the five services in their order, adds the set-up step, and makes
// the fatal stops of start-up.

#include "main/app_address.h"
#include "main/fatal.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "toolkit/app.h"
#include "toolkit/bundle.h"
#include "toolkit/posix/linux_backend.h"

#include <string>
#include <vector>

namespace {

[[noreturn]] void stop_setup(qf::Error const& error)
{
    qf::fatal_stop(std::string(qf::setup_error_prefix) + error.message);
}

} // namespace

int main(int argc, char** argv)
{
    // The build-time values come first: the backend names its folders after the identifier and
    // serves the embedded pages.
    auto bundle = qf::produce_bundle();
    if (!bundle)
        qf::fatal_stop(bundle.error().message);

    std::string const identifier(bundle->config->identifier);
    auto backend = qf::make_linux_backend(qf::BackendOptions { .platform = { .identifier = identifier,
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

    std::vector<std::string> args(argv, argv + argc);
    auto app = builder.build(std::move(*bundle), std::move(args));
    if (!app)
        qf::fatal_stop(std::string(qf::build_error_prefix) + ": " + app.error().message);
    return (*app)->run(stop_setup);
}
