#include "url/idna_platform.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

namespace qf::url::idna::platform {

namespace {

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

UIDNA const* uts46()
{
    // The UTS #46 object is immutable once opened, and ICU allows concurrent use of it.
    static std::unique_ptr<UIDNA, UidnaCloser> const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // CheckBidi is done by the caller rather than by ICU, see domain_to_ascii.cpp.
        std::uint32_t const options
            = UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
        UIDNA* idna = uidna_openUTS46(options, &status);
        return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

// Errors ICU always reports but that the URL Standard switches off: CheckHyphens and
// VerifyDnsLength are false.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

} // namespace

bool available()
{
    return uts46() != nullptr;
}

std::optional<std::string> convert(Conversion conversion, std::string_view name, bool check_errors)
{
    UIDNA const* idna = uts46();
    if (idna == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    auto* const function = conversion == Conversion::ToAscii ? uidna_nameToASCII_UTF8 : uidna_nameToUnicodeUTF8;
    auto const length = static_cast<std::int32_t>(name.size());
    std::string out;
    // Mapping can grow the text (U+FDFA becomes 18 letters) and Punycode adds a prefix per label,
    // so start generously and retry once with the size ICU asks for.
    out.resize(name.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::int32_t const written
            = function(idna, name.data(), length, out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(static_cast<std::size_t>(written));
            continue;
        }
        if (U_FAILURE(status))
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
    switch (u_charDirection(static_cast<UChar32>(code_point))) {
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
