#pragma once

// The two things domain to ASCII (idna.h) needs from a platform's Unicode library. The UTS #46
// processing and the Bidi rule on top of them are the same everywhere (domain_to_ascii.cpp); each
// platform implements these in its idna_<platform>.cpp: ICU's own library on Linux, the system's
// icu.dll on Windows. Internal to the library.

#include <optional>
#include <string>
#include <string_view>

namespace qf::url::idna::platform {

enum class Conversion { ToAscii, ToUnicode };

// UTS #46 processing of a whole name with CheckJoiners and nontransitional processing; CheckBidi
// is left to the caller. Nothing when the library is missing or fails, or, with `check_errors`,
// when it records an error other than the switched-off hyphen, empty-label and length checks.
// Thread-safe; never throws.
[[nodiscard]] std::optional<std::string> convert(Conversion, std::string_view name, bool check_errors);

// Whether the library is there, so that convert can succeed at all.
[[nodiscard]] bool available();

// The Bidi_Class values the Bidi Rule (RFC 5893) tells apart; all others are Other.
enum class BidiClass { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON, Other };

// The Bidi_Class of one code point. Thread-safe.
[[nodiscard]] BidiClass bidi_class(char32_t code_point);

} // namespace qf::url::idna::platform
