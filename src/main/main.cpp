// The composition root of the Linux shell: the GTK backend, the five services in their order, the
// set-up step, and the fatal stops of start-up.

#include "main/app_address.h"
#include "main/fatal.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "toolkit/app.h"
#include "toolkit/bundle.h"
#include "toolkit/gtk/external_open.h"
#include "toolkit/gtk/folders.h"
#include "toolkit/gtk/gtk_platform.h"
#include "toolkit/gtk/module/lazy_backend.h"
#include "toolkit/posix/instance_channel_unix.h"
#include "toolkit/posix/scheme_registrar_xdg.h"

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
    qf::gtk::PlatformOptions platform { .identifier = identifier,
        .pages = bundle->pages,
        .icon = bundle->icon,
        .app_host = std::string(qf::app_host()),
        .web_runtime_failed = stop_setup };
    qf::Builder builder(qf::gtk::make_platform(std::move(platform)));

    qf::UnixInstanceChannelOptions instance;
    instance.identifier = identifier;
    qf::register_services(builder,
        qf::ServiceBackends { .instance_channel = std::make_unique<qf::UnixInstanceChannel>(std::move(instance)),
            .scheme_registrar
            = qf::make_xdg_scheme_registrar(identifier, bundle->config->display_name.value_or(identifier)),
            .state_folder = [identifier]() -> qf::Result<std::filesystem::path> {
                auto config = qf::gtk::xdg_folder(qf::gtk::XdgFolder::ConfigHome);
                if (!config)
                    return std::unexpected(config.error());
                return *config / identifier;
            },
            .notifier = qf::gtk::make_notifier(),
            .external_opener = qf::gtk::make_external_opener() });
    builder.setup(qf::setup_step);

    std::vector<std::string> args(argv, argv + argc);
    auto app = builder.build(std::move(*bundle), std::move(args));
    if (!app)
        qf::fatal_stop(std::string(qf::build_error_prefix) + ": " + app.error().message);
    return (*app)->run(stop_setup);
}
