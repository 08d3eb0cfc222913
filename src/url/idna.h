#pragma once

// Unicode ToASCII (UTS #46) with the options the URL Standard's "domain to ASCII" uses when not
// strict: CheckHyphens false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
// Transitional_Processing false, VerifyDnsLength false, IgnoreInvalidPunycode false.
//
// domain_to_ascii.cpp implements it on the two primitives of idna_platform.h, which each platform
// provides in one file (idna_icu.cpp on Linux, idna_win.cpp on Windows). The URL library's host
// parser is its only caller and does the ASCII fast path and the forbidden-code-point checks itself.

#include <optional>
#include <string>
#include <string_view>

namespace qf::url::idna {

// `domain` is well-formed UTF-8. Returns the ASCII result, or nothing when UTS #46 records an error
// (other than the hyphen and DNS-length checks switched off above). Thread-safe; never throws.
[[nodiscard]] std::optional<std::string> to_ascii(std::string_view domain);

// Whether the platform's Unicode library is there: always on Linux; on Windows, the system's
// icu.dll (Windows 10 version 1903 and later). Without it, to_ascii fails every name.
[[nodiscard]] bool available();

} // namespace qf::url::idna
