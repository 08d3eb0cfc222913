/*
 * Assembles the build-time values into one Bundle on a short-lived thread, which hands its result
 * back through a slot on the caller's stack. The configuration, pages and permissions are held by
 * pointer, so they must outlive the bundle.
 */
#include "main/bundle.h"

#include <optional>
#include <pthread.h>

namespace qf {

namespace {

constexpr std::size_t startup_stack_size = 8 * 1024 * 1024;

Result<Bundle> make_bundle()
{
    Bundle bundle { .config = &build_config(),
        .package = {},
        .icon = default_window_icon(),
        .pages = &embedded_pages(),
        .permissions = &build_permissions() };
    // The one step here that reports failure; its error is passed on and the half-filled bundle
    // dropped.
    auto package = make_package_metadata(*bundle.config);
    if (!package)
        return std::unexpected(package.error());
    bundle.package = std::move(*package);
    return bundle;
}

} // namespace

// Defined beside the bundle, above the toolkit, so that code checking permissions links without
// the generated data (the GTK module).
PermissionLists const& build_permissions()
{
    // Built once, on the first call, even with concurrent callers; the address stays valid for
    // Bundle to keep.
    static PermissionLists const lists = make_permissions(capability_source());
    return lists;
}

Result<Bundle> produce_bundle()
{
    std::optional<Result<Bundle>> result;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return make_error(std::string(startup_thread_error));
    pthread_t thread;
    bool const created = pthread_attr_setstacksize(&attributes, startup_stack_size) == 0
        && pthread_create(
               &thread, &attributes,
               [](void* out) -> void* {
                   *static_cast<std::optional<Result<Bundle>>*>(out) = make_bundle();
                   return nullptr;
               },
               &result)
            == 0;
    // A thread already created is unaffected by this.
    pthread_attr_destroy(&attributes);
    if (!created)
        return make_error(std::string(startup_thread_error));
    // Joining first guarantees that the slot is filled before it is read.
    pthread_join(thread, nullptr);
    return std::move(*result);
}

} // namespace qf
