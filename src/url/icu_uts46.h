#pragma once

// The few stable C functions, types and constants of ICU's API that domain to ASCII calls, in the
// project's own declarations with ICU's values, and the conversion on top of them. Each platform
// fills the function table: Linux from the ICU library it links (idna_icu.cpp, which also checks
// these declarations against ICU's own headers at compile time), Windows from the system's icu.dll
// at run time (idna_win.cpp), where no ICU headers exist. Internal to the library.

#include "url/idna_platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::url::idna::icu {

using UErrorCode = int;
inline constexpr UErrorCode U_ZERO_ERROR = 0;
inline constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;

struct UIDNA;
struct UIDNAInfo {
    std::int16_t size;
    std::int8_t is_transitional_different;
    std::int8_t reserved_b3;
    std::uint32_t errors;
    std::int32_t reserved_i2;
    std::int32_t reserved_i3;
};

// Options of uidna_openUTS46.
inline constexpr std::uint32_t UIDNA_CHECK_CONTEXTJ = 0x8;
inline constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;
inline constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;

// UIDNAInfo::errors bits that the URL Standard switches off (CheckHyphens and VerifyDnsLength are
// false): empty label, label too long, name too long, leading hyphen, trailing hyphen, hyphens in
// the third and fourth positions.
inline constexpr std::uint32_t UIDNA_ERROR_EMPTY_LABEL = 0x1;
inline constexpr std::uint32_t UIDNA_ERROR_LABEL_TOO_LONG = 0x2;
inline constexpr std::uint32_t UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 0x4;
inline constexpr std::uint32_t UIDNA_ERROR_LEADING_HYPHEN = 0x8;
inline constexpr std::uint32_t UIDNA_ERROR_TRAILING_HYPHEN = 0x10;
inline constexpr std::uint32_t UIDNA_ERROR_HYPHEN_3_4 = 0x20;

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

// uidna_openUTS46, uidna_nameToASCII_UTF8, uidna_nameToUnicodeUTF8, u_charDirection.
struct Functions {
    OpenUts46 open_uts46 = nullptr;
    NameConversion name_to_ascii = nullptr;
    NameConversion name_to_unicode = nullptr;
    CharDirection char_direction = nullptr;
};

// The library as this program uses it: the functions and the one UTS #46 object, opened with
// CheckJoiners and nontransitional processing (CheckBidi is the caller's, see domain_to_ascii.cpp).
struct Library {
    Functions functions;
    UIDNA const* uts46 = nullptr;
};

// Opens the UTS #46 object; a library with a function missing, or whose object does not open, is
// no library (uts46 stays null). The object lives as long as the process; ICU allows concurrent use.
[[nodiscard]] Library open(Functions);

// platform::convert and platform::bidi_class on `library`.
[[nodiscard]] std::optional<std::string> convert(
    Library const&, platform::Conversion, std::string_view name, bool check_errors);
[[nodiscard]] platform::BidiClass bidi_class(Library const&, char32_t code_point);

} // namespace qf::url::idna::icu
