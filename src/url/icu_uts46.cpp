/*
 * Runs UTS #46 name conversion through a table of ICU function pointers, so the same code serves
 * each platform that can fill the table. open must come first: it turns the table into a Library,
 * whose uts46 pointer convert tests before it calls ICU. bidi_class needs only the table and
 * translates ICU's direction numbers into the platform enum.
 */
#include "url/icu_uts46.h"

#include <climits>

namespace qf::url::idna::icu {

namespace {

bool failed(UErrorCode code)
{
    // ICU reports warnings as negative codes, and they count as success. One matters here: output
    // that exactly fills the buffer leaves no room for the terminating NUL and yields a warning,
    // yet the text is complete.
    return code > U_ZERO_ERROR;
}

constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

} // namespace

Library open(Functions functions)
{
    Library library { functions, nullptr };
    if (functions.open_uts46 == nullptr || functions.name_to_ascii == nullptr || functions.name_to_unicode == nullptr
        || functions.char_direction == nullptr)
        return library;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* const uts46 = functions.open_uts46(
        UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
    if (!failed(status))
        library.uts46 = uts46;
    return library;
}

std::optional<std::string> convert(
    Library const& library, platform::Conversion conversion, std::string_view name, bool check_errors)
{
    // ICU takes lengths as int32_t. The cap of 536870911 bytes keeps both the length and the first
    // buffer size, name.size() + 64, inside that range.
    if (library.uts46 == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    NameConversion const function = conversion == platform::Conversion::ToAscii ? library.functions.name_to_ascii
                                                                                : library.functions.name_to_unicode;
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
        // On overflow ICU returns the full length it needs, so the second attempt gets a buffer of
        // that size. A second overflow falls through to failed and ends in nullopt.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.resize(static_cast<std::size_t>(written));
            continue;
        }
        if (failed(status))
            return std::nullopt;
        // Faults in the name itself arrive as bits in info.errors while status still reports
        // success, so they need their own test.
        if (check_errors && (info.errors & ~ignored_errors) != 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

platform::BidiClass bidi_class(Library const& library, char32_t code_point)
{
    using platform::BidiClass;
    // Only reached with text that the library converted, so it is there.
    if (library.functions.char_direction == nullptr)
        return BidiClass::Other;
    switch (library.functions.char_direction(static_cast<std::int32_t>(code_point))) {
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

} // namespace qf::url::idna::icu
