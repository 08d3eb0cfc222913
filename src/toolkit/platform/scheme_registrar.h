#pragma once

// How the deep-link service binds the shell's URL schemes to this executable for the current
// user. A backend implements it (on Linux a desktop entry made the default handler in
// mimeapps.list; on Windows the per-user registry).

#include "toolkit/result.h"

#include <string_view>

namespace qf {

// Runs on a worker thread, one call at a time; every method gets a scheme name already checked by
// is_valid_scheme_name and in lower case. The deep-link service owns the registrar.
class SchemeRegistrar {
public:
    virtual ~SchemeRegistrar() = default;

    // Makes this executable the handler of the scheme. The first failure stops the sequence and is
    // returned; what was written before it stays.
    [[nodiscard]] virtual Result<void> register_scheme(std::string_view scheme) = 0;
    // Removes what register_scheme writes for the scheme; a failure stops and is returned.
    [[nodiscard]] virtual Result<void> unregister_scheme(std::string_view scheme) = 0;
    // True when opening a URL of the scheme starts this executable as register_scheme set it up.
    [[nodiscard]] virtual Result<bool> is_registered(std::string_view scheme) = 0;
};

} // namespace qf
