#pragma once

// The web engine's shared state for every window: the persistent profile, the host settings, the
// local asset scheme, the sandbox and the certificate trusted for the app host.

#include "toolkit/gtk/gobject_ptr.h"
#include "toolkit/gtk/network_process_watch.h"
#include "toolkit/pages.h"
#include "toolkit/platform/folder_resolver.h"
#include "toolkit/result.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qf::gtk {

struct WebContextOptions {
    std::filesystem::path data_folder; // cookies, local storage, IndexedDB, ...
    std::filesystem::path cache_folder; // HTTP and other caches
    EmbeddedPages const* pages { nullptr };
    std::string app_host;
    std::string app_origin; // the only origin whose permission requests are put to the user
    std::string_view trusted_certificate_pem; // empty: no certificate error is ever ignored
};

class WebContext {
public:
    // Main thread, once the display is open. Fails when a profile folder cannot be written or the
    // embedded certificate does not parse.
    [[nodiscard]] static Result<std::unique_ptr<WebContext>> create(FolderResolver const&, WebContextOptions const&);
    ~WebContext();
    WebContext(WebContext const&) = delete;
    WebContext& operator=(WebContext const&) = delete;

    [[nodiscard]] WebKitWebContext* context() const { return m_context.get(); }
    [[nodiscard]] WebKitSettings* settings() const { return m_settings.get(); }
    // The splash view's: the same as settings(), but with link pre-connection on, so that the
    // splash can open the connections to the app origin that the app's first requests reuse.
    // Nothing in the splash is a link a click could follow, so no other host is reached that way.
    [[nodiscard]] WebKitSettings* splash_settings() const { return m_splash_settings.get(); }
    [[nodiscard]] WebKitWebsitePolicies* policies() const { return m_policies.get(); }
    [[nodiscard]] std::string const& app_origin() const { return m_app_origin; }
    // The user's answers to permission requests, in the profile folder.
    [[nodiscard]] std::filesystem::path const& permissions_file() const { return m_permissions_file; }

    // Main thread, after the last web view is gone. Releases the engine's session so that the
    // network process writes the profile out and ends, and runs the main context until it has
    // ended or `limit` has passed. Returns whether it ended in time.
    bool close_session(std::chrono::milliseconds limit);

private:
    WebContext() = default;

    GObjectPtr<WebKitWebsiteDataManager> m_data_manager;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitSettings> m_settings;
    GObjectPtr<WebKitSettings> m_splash_settings;
    GObjectPtr<WebKitWebsitePolicies> m_policies;
    std::string m_app_origin;
    std::filesystem::path m_permissions_file;
    GObjectPtr<GTlsCertificate> m_trusted_certificate;
    std::string m_trusted_host;
    // Last: it goes first, before the session it watches.
    std::unique_ptr<NetworkProcessDeaths> m_network_deaths;
};

} // namespace qf::gtk
