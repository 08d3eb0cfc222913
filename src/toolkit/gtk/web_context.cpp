#include "toolkit/gtk/web_context.h"

#include "toolkit/gtk/local_scheme.h"
#include "toolkit/gtk/navigation_guard_host.h"
#include "toolkit/gtk/network_process_watch.h"
#include "toolkit/site_permissions.h"
#include "toolkit/spelling_languages.h"

#include <string>
#include <vector>

namespace qf::gtk {

namespace {

// Editable fields are checked in the languages of the user's locale, with the system's
// dictionaries; a language without an installed dictionary is skipped by the engine.
void enable_spell_checking(WebKitWebContext* context)
{
    std::vector<std::string> locale;
    for (char const* const* name = g_get_language_names(); name && *name; ++name)
        locale.emplace_back(*name);
    auto const languages = spelling_languages(locale);
    std::vector<char const*> names;
    for (auto const& language : languages)
        names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, names.data());
}

GObjectPtr<WebKitSettings> make_settings()
{
    // Compositing off: the pages are a chat app and a CSS splash, and the web process tree then
    // needs markedly less memory at the same load times.
    auto settings = adopt(webkit_settings_new_with_settings("enable-developer-extras", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
        "media-playback-requires-user-gesture", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "enable-write-console-messages-to-stdout", FALSE,
        // Voice and video in the app: getUserMedia, getDisplayMedia and peer connections. Each
        // use still needs the user's answer (permission_prompter.h).
        "enable-media-stream", TRUE, "enable-webrtc", TRUE, nullptr));
#ifdef QUILLFEN_MOCK_CAPTURE_DEVICES
    // Test builds only (CMake refuses it in a release build): the engine's fake microphone and
    // camera, so capture works on a machine without devices.
    webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
#endif
    return settings;
}

} // namespace

Result<std::unique_ptr<WebContext>> WebContext::create(FolderResolver const& folders, WebContextOptions const& options)
{
    // A profile that cannot be written would silently sign the user out on every start; stop
    // with the reason instead.
    for (auto const* folder : { &options.data_folder, &options.cache_folder }) {
        auto usable = folders.ensure_writable_folder(*folder);
        if (!usable)
            return std::unexpected(usable.error());
    }

    std::unique_ptr<WebContext> web(new WebContext);
    web->m_app_origin = options.app_origin;
    web->m_permissions_file = options.data_folder / permissions_file_name;
    web->m_data_manager = adopt(webkit_website_data_manager_new("base-data-directory", options.data_folder.c_str(),
        "base-cache-directory", options.cache_folder.c_str(), nullptr));
    webkit_website_data_manager_set_tls_errors_policy(web->m_data_manager.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    // Cookies live in the profile's SQLite store, so a sign-in survives a restart.
    auto const cookie_file = options.data_folder / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(web->m_data_manager.get()), cookie_file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    web->m_context = adopt(webkit_web_context_new_with_website_data_manager(web->m_data_manager.get()));
    WebKitWebContext* context = web->m_context.get();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // Before anything else: the page processes' sandbox must know the guard's folder from the
    // first process on.
    if (auto guard = install_navigation_guard(context, options.app_host); !guard)
        return std::unexpected(guard.error());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    enable_spell_checking(context);
    if (options.pages)
        register_local_scheme(context, *options.pages);
    // The app is the second page the window loads: its host name is resolved while the splash
    // page shows.
    if (!options.app_host.empty())
        webkit_web_context_prefetch_dns(context, options.app_host.c_str());

    if (!options.trusted_certificate_pem.empty()) {
        GError* error = nullptr;
        auto certificate = adopt(g_tls_certificate_new_from_pem(options.trusted_certificate_pem.data(),
            static_cast<gssize>(options.trusted_certificate_pem.size()), &error));
        if (!certificate) {
            std::string message = "the certificate embedded for " + options.app_host
                + " does not parse: " + (error ? error->message : "unknown error");
            g_clear_error(&error);
            return make_error(std::move(message));
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), options.app_host.c_str());
        // The engine forgets the allowance with the network process that had it; each network
        // process it starts after one died gets it again.
        web->m_trusted_certificate = std::move(certificate);
        web->m_trusted_host = options.app_host;
        web->m_network_deaths = std::make_unique<NetworkProcessDeaths>([web = web.get()] {
            webkit_web_context_allow_tls_certificate_for_host(
                web->m_context.get(), web->m_trusted_certificate.get(), web->m_trusted_host.c_str());
        });
        web->m_network_deaths->watch();
    }

    web->m_settings = make_settings();
    turn_off_speculative_connections(web->m_settings.get());
    web->m_splash_settings = make_settings();
    web->m_policies = adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    return web;
}

WebContext::~WebContext() = default;

bool WebContext::close_session(std::chrono::milliseconds limit)
{
    // The process that ends now ends for good: no allowance starts another.
    m_network_deaths.reset();
    NetworkProcessWatch watch;
    m_policies.reset();
    m_settings.reset();
    m_splash_settings.reset();
    m_context.reset();
    m_data_manager.reset();
    return watch.wait_until_ended(limit);
}

} // namespace qf::gtk
