#pragma once

// URL scheme registration on freedesktop systems: a desktop entry for the application that lists
// the scheme as "x-scheme-handler/<scheme>" and starts this executable with the URL, made the
// user's default handler in mimeapps.list. Plain files; no GTK or GLib.

#include "toolkit/platform/scheme_registrar.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qf {

struct XdgSchemeRegistrarOptions {
    // The desktop entry is "<identifier>.desktop".
    std::string identifier;
    std::string display_name;
    // The executable the entry starts.
    std::filesystem::path executable;
    // $XDG_DATA_HOME (entry under "applications") and $XDG_CONFIG_HOME (mimeapps.list).
    std::filesystem::path data_home;
    std::filesystem::path config_home;
};

class XdgSchemeRegistrar final : public SchemeRegistrar {
public:
    explicit XdgSchemeRegistrar(XdgSchemeRegistrarOptions);

    // Adds the scheme to the entry (written afresh with this executable), then makes the entry
    // the scheme's default handler.
    [[nodiscard]] Result<void> register_scheme(std::string_view scheme) override;
    // Removes the scheme's default that names the entry, then the scheme from the entry; an entry
    // left with no scheme is deleted.
    [[nodiscard]] Result<void> unregister_scheme(std::string_view scheme) override;
    // The entry is the scheme's first default handler, lists the scheme and starts this executable.
    [[nodiscard]] Result<bool> is_registered(std::string_view scheme) override;

    [[nodiscard]] std::filesystem::path entry_path() const;
    [[nodiscard]] std::filesystem::path mimeapps_path() const;

private:
    XdgSchemeRegistrarOptions m_options;
};

// The registrar for this user and this executable (/proc/self/exe).
[[nodiscard]] Result<XdgSchemeRegistrarOptions> current_xdg_registrar_options(
    std::string_view identifier, std::string_view display_name);

// The registrar for this user and this executable; nothing when either is unknown.
[[nodiscard]] std::unique_ptr<SchemeRegistrar> make_xdg_scheme_registrar(
    std::string_view identifier, std::string_view display_name);

// The value of the entry's Exec key: the executable quoted as the freedesktop desktop-entry format
// requires, then "%u".
[[nodiscard]] std::string desktop_exec_value(std::filesystem::path const& executable);

} // namespace qf
