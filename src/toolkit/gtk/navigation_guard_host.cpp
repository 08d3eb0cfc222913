/*
 * Connects a web context to the navigation guard that runs in the engine's page processes.
 * Installing it finds the guard's folder beside this module, opens the sandbox to it, passes the
 * build stamp and app host along, and registers a scheme whose requests always fail. The guard's
 * reports come back as user messages, which are checked by name and type before their contents are
 * read. A failed load can then be recognised as a refusal by its address.
 */
#include "toolkit/gtk/navigation_guard_host.h"

#include "toolkit/build_stamp.h"
#include "toolkit/gtk/navigation_guard_protocol.h"

#include <dlfcn.h>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qf::gtk {

namespace {

// The engine's feature that opens a connection to a clicked link's host before the navigation
// is decided.
constexpr char const* link_preconnect_feature = "LinkPreconnect";
constexpr std::string_view refusal_body = "refused by the navigation policy";

Result<std::filesystem::path> guard_folder()
{
    // The folder sits beside this module, wherever the module was loaded from.
    Dl_info info {};
    // Asks the dynamic linker which file holds this function, which is the module itself and not
    // the executable.
    if (::dladdr(reinterpret_cast<void const*>(&install_navigation_guard), &info) == 0 || !info.dli_fname)
        return make_error("cannot find the GTK module's own file");
    std::error_code error;
    // Follows symbolic links, so the folder is looked for beside the real file and not beside a
    // link to it.
    auto module = std::filesystem::canonical(info.dli_fname, error);
    if (error)
        return make_error(std::string("cannot find the GTK module's own file: ") + error.message());
    auto folder = module.parent_path() / web_extensions_folder;
    if (!std::filesystem::is_directory(folder, error))
        return make_error("the navigation guard's folder is missing: " + folder.string());
    return folder;
}

} // namespace

Result<void> install_navigation_guard(WebKitWebContext* context, std::string const& app_host)
{
    auto folder = guard_folder();
    if (!folder)
        return std::unexpected(folder.error());
    // TRUE makes the folder read-only inside the sandbox.
    webkit_web_context_add_path_to_sandbox(context, folder->c_str(), TRUE);
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    // The new variant is floating and the context takes it over, so it is not released here.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new(guard_init_format, build_stamp, app_host.c_str()));
    // Every refused request ends here, the first of a load and a redirect step alike: the load
    // fails and the page on screen stays.
    webkit_web_context_register_uri_scheme(
        context, refused_scheme,
        +[](WebKitURISchemeRequest* request, gpointer) {
            // WebKit does not take ownership of the error, so it is freed after the request is
            // finished.
            GError* error
                = g_error_new_literal(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, refusal_body.data());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        },
        nullptr, nullptr);
    return {};
}

void turn_off_speculative_connections(WebKitSettings* settings)
{
    g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
    // Features are looked up by comparing identifiers; an engine without this one leaves the
    // settings unchanged. The features belong to the list, which is released on return.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == link_preconnect_feature)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
}

std::optional<GuardMessage> read_guard_message(WebKitUserMessage* message)
{
    std::string_view const name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked first because g_variant_get requires a format that fits the value.
    if (name == guard_ready_message && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
        char const* stamp = nullptr;
        // The & borrows the string from the message, so it must not be freed or kept beyond it.
        g_variant_get(parameters, "(&s)", &stamp);
        if (std::string_view(stamp) != build_stamp) {
            g_warning("the navigation guard comes from another build (%s, not %s); no network address is loaded", stamp,
                build_stamp);
            return std::nullopt;
        }
        return GuardMessage { GuardMessage::Kind::Ready, {} };
    }
    if (name == request_refused_message && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) {
        char const* target = nullptr;
        gboolean redirect = FALSE;
        // The redirect flag is unpacked with the tuple but not passed on.
        g_variant_get(parameters, "(&sb)", &target, &redirect);
        // The target is copied into the result's string, which can therefore outlive the message.
        return GuardMessage { GuardMessage::Kind::Refused, target };
    }
    return std::nullopt;
}

bool is_refused_request_address(char const* uri)
{
    // The colon keeps longer scheme names out: qfrefused:x matches, qfrefusedx:y does not. After a
    // matching prefix the index is at worst the terminating null.
    return uri && g_str_has_prefix(uri, refused_scheme) && uri[std::string_view(refused_scheme).size()] == ':';
}

} // namespace qf::gtk
