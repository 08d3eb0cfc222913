// Domain to ASCII on Windows goes through the ICU that Windows itself ships (icu.dll, Windows 10
// version 1903 and later), so the executable carries no Unicode tables of its own. The library is
// loaded at first use rather than linked: on a system without it (older Windows, Wine) only names
// that need UTS #46 mapping fail to parse, and everything else of the program still runs.
//
// The declarations below are the project's own, of the few stable C functions, types and constants
// of ICU's API that this file calls, with ICU's values.

#include "url/idna_platform.h"

#include <windows.h>

#include <climits>
#include <cstdint>

namespace qf::url::idna::platform {

namespace {

using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
bool u_failure(UErrorCode code)
{
    return code > U_ZERO_ERROR;
}

struct UIDNA;
struct UIDNAInfo {
    std::int16_t size;
    std::int8_t is_transitional_different;
    std::int8_t reserved_b3;
    std::uint32_t errors;
    std::int32_t reserved_i2;
    std::int32_t reserved_i3;
};

constexpr std::uint32_t UIDNA_CHECK_CONTEXTJ = 0x8;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;

// Errors ICU always reports but that the URL Standard switches off: CheckHyphens and
// VerifyDnsLength are false (empty label, label too long, name too long, the three hyphen checks).
constexpr std::uint32_t ignored_errors = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

// UCharDirection values.
enum UCharDirection : int {
    U_LEFT_TO_RIGHT = 0,
    U_RIGHT_TO_LEFT = 1,
    U_EUROPEAN_NUMBER = 2,
    U_EUROPEAN_NUMBER_SEPARATOR = 3,
    U_EUROPEAN_NUMBER_TERMINATOR = 4,
    U_ARABIC_NUMBER = 5,
    U_COMMON_NUMBER_SEPARATOR = 6,
    U_OTHER_NEUTRAL = 10,
    U_RIGHT_TO_LEFT_ARABIC = 13,
    U_DIR_NON_SPACING_MARK = 17,
    U_BOUNDARY_NEUTRAL = 18,
};

using OpenUts46 = UIDNA* (*)(std::uint32_t options, UErrorCode*);
using NameConversion
    = std::int32_t (*)(UIDNA const*, char const*, std::int32_t, char*, std::int32_t, UIDNAInfo*, UErrorCode*);
using CharDirection = int (*)(std::int32_t);

struct Icu {
    UIDNA const* uts46 = nullptr;
    NameConversion name_to_ascii = nullptr;
    NameConversion name_to_unicode = nullptr;
    CharDirection char_direction = nullptr;
};

template <class Function> Function symbol(HMODULE module, char const* name)
{
    // GetProcAddress returns a generic function pointer; the declarations above give the real type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Icu load()
{
    // Only the system folder: a DLL of the same name beside the executable is not ICU.
    HMODULE const module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return {};
    auto const open = symbol<OpenUts46>(module, "uidna_openUTS46");
    Icu icu { nullptr, symbol<NameConversion>(module, "uidna_nameToASCII_UTF8"),
        symbol<NameConversion>(module, "uidna_nameToUnicodeUTF8"), symbol<CharDirection>(module, "u_charDirection") };
    if (open == nullptr || icu.name_to_ascii == nullptr || icu.name_to_unicode == nullptr
        || icu.char_direction == nullptr)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // CheckBidi is done by the caller rather than by ICU, see domain_to_ascii.cpp.
    UIDNA* const uts46
        = open(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
    if (u_failure(status) || uts46 == nullptr)
        return {};
    // The library and the UTS #46 object live as long as the process; ICU allows concurrent use.
    icu.uts46 = uts46;
    return icu;
}

Icu const& icu()
{
    static Icu const instance = load();
    return instance;
}

} // namespace

bool available()
{
    return icu().uts46 != nullptr;
}

std::optional<std::string> convert(Conversion conversion, std::string_view name, bool check_errors)
{
    Icu const& library = icu();
    if (library.uts46 == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    NameConversion const function = conversion == Conversion::ToAscii ? library.name_to_ascii : library.name_to_unicode;
    auto const length = static_cast<std::int32_t>(name.size());
    std::string out;
    // Mapping can grow the text (U+FDFA becomes 18 letters) and Punycode adds a prefix per label,
    // so start generously and retry once with the size ICU asks for.
    out.resize(name.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info { static_cast<std::int16_t>(sizeof(UIDNAInfo)), 0, 0, 0, 0, 0 };
        std::int32_t const written = function(
            library.uts46, name.data(), length, out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(static_cast<std::size_t>(written));
            continue;
        }
        if (u_failure(status))
            return std::nullopt;
        if (check_errors && (info.errors & ~ignored_errors) != 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

BidiClass bidi_class(char32_t code_point)
{
    Icu const& library = icu();
    // Only reached with text that the library converted, so it is there.
    if (library.char_direction == nullptr)
        return BidiClass::Other;
    switch (library.char_direction(static_cast<std::int32_t>(code_point))) {
    case U_LEFT_TO_RIGHT:
        return BidiClass::L;
    case U_RIGHT_TO_LEFT:
        return BidiClass::R;
    case U_RIGHT_TO_LEFT_ARABIC:
        return BidiClass::AL;
    case U_EUROPEAN_NUMBER:
        return BidiClass::EN;
    case U_EUROPEAN_NUMBER_SEPARATOR:
        return BidiClass::ES;
    case U_EUROPEAN_NUMBER_TERMINATOR:
        return BidiClass::ET;
    case U_ARABIC_NUMBER:
        return BidiClass::AN;
    case U_COMMON_NUMBER_SEPARATOR:
        return BidiClass::CS;
    case U_DIR_NON_SPACING_MARK:
        return BidiClass::NSM;
    case U_BOUNDARY_NEUTRAL:
        return BidiClass::BN;
    case U_OTHER_NEUTRAL:
        return BidiClass::ON;
    default:
        return BidiClass::Other;
    }
}

} // namespace qf::url::idna::platform
