// Domain to ASCII on Windows goes through the ICU that Windows itself ships (icu.dll, Windows 10
// version 1903 and later), so the executable carries no Unicode tables of its own. The library is
// loaded at first use rather than linked: on a system without it (older Windows, Wine) only names
// that need UTS #46 mapping fail to parse, and everything else of the program still runs. The
// declarations and the conversion are shared with Linux (icu_uts46.h), whose build checks them
// against ICU's own headers.

#include "url/icu_uts46.h"
#include "url/idna_platform.h"

#include <windows.h>

namespace qf::url::idna::platform {

namespace {

namespace api = idna::icu;

template <class Function> Function symbol(HMODULE module, char const* name)
{
    // GetProcAddress returns a generic function pointer; the declarations give the real type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

api::Library load()
{
    // Only the system folder: a DLL of the same name beside the executable is not ICU.
    HMODULE const module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return {};
    // The library stays loaded as long as the process.
    return api::open({ symbol<api::OpenUts46>(module, "uidna_openUTS46"),
        symbol<api::NameConversion>(module, "uidna_nameToASCII_UTF8"),
        symbol<api::NameConversion>(module, "uidna_nameToUnicodeUTF8"),
        symbol<api::CharDirection>(module, "u_charDirection") });
}

api::Library const& library()
{
    static api::Library const instance = load();
    return instance;
}

} // namespace

bool available()
{
    return library().uts46 != nullptr;
}

std::optional<std::string> convert(Conversion conversion, std::string_view name, bool check_errors)
{
    return api::convert(library(), conversion, name, check_errors);
}

BidiClass bidi_class(char32_t code_point)
{
    return api::bidi_class(library(), code_point);
}

} // namespace qf::url::idna::platform
