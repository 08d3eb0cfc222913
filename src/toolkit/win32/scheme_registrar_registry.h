#pragma once

// URL scheme registration on Windows: the per-user class key HKEY_CURRENT_USER\Software\Classes
// \<scheme>, which starts this executable with the URL as its one argument.

#include "toolkit/platform/scheme_registrar.h"

#include <memory>
#include <string>
#include <string_view>

namespace qf::win32 {

struct RegistrySchemeRegistrarOptions {
    // Named in the key's default value, "URL:<identifier> protocol".
    std::string identifier;
    // The executable's path in its ordinary form (ordinary_executable_path).
    std::wstring executable;
};

class RegistrySchemeRegistrar final : public SchemeRegistrar {
public:
    explicit RegistrySchemeRegistrar(RegistrySchemeRegistrarOptions);

    // Writes the key's default value and "URL Protocol", then DefaultIcon, then shell\open\command,
    // in that order; the first failure stops.
    [[nodiscard]] Result<void> register_scheme(std::string_view scheme) override;
    // Deletes the scheme's class key with everything below it, under HKEY_LOCAL_MACHINE and then
    // HKEY_CURRENT_USER, wherever it can be opened for reading.
    [[nodiscard]] Result<void> unregister_scheme(std::string_view scheme) override;
    // The command the merged classes view shows for the scheme equals this executable's command.
    // The view is read from its parts, the user's key before the machine's, as Windows merges them,
    // because not every implementation of the API merges HKEY_CLASSES_ROOT. A value of another
    // type than text counts as not registered.
    [[nodiscard]] Result<bool> is_registered(std::string_view scheme) override;

private:
    RegistrySchemeRegistrarOptions m_options;
};

// The key below HKEY_CURRENT_USER: "Software\Classes\<scheme>".
[[nodiscard]] std::wstring scheme_class_key(std::string_view scheme);
// The command the class key starts: the executable in double quotes, a space, "%1" in quotes.
[[nodiscard]] std::wstring open_command(std::wstring_view executable);
// `path` without its extended-length prefix "\\?\" when the rest is an ordinary drive-letter path
// that needs no prefix (shorter than MAX_PATH, no reserved device name, no forbidden character);
// otherwise unchanged.
[[nodiscard]] std::wstring ordinary_executable_path(std::wstring_view path);

// The registrar for this user and this executable; null when the executable's path is unknown.
[[nodiscard]] std::unique_ptr<SchemeRegistrar> make_registry_scheme_registrar(std::string_view identifier);

} // namespace qf::win32
