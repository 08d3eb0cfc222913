// Domain to ASCII on Linux: the ICU library the program links, through the same declarations and
// conversion that Windows uses with its icu.dll (icu_uts46.h). The declarations are checked here
// against ICU's own headers, so that a wrong value or layout fails the Linux build.

#include "url/icu_uts46.h"
#include "url/idna_platform.h"

#include <cstddef>
#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

namespace qf::url::idna::platform {

namespace {

namespace api = idna::icu;

static_assert(api::U_ZERO_ERROR == ::U_ZERO_ERROR);
static_assert(api::U_BUFFER_OVERFLOW_ERROR == ::U_BUFFER_OVERFLOW_ERROR);
// The size and offsets matter because the shared convert fills a UIDNAInfo of its own, and on
// Windows icu.dll receives that struct directly, with no copy between the two layouts.
static_assert(sizeof(api::UIDNAInfo) == sizeof(::UIDNAInfo));
static_assert(offsetof(api::UIDNAInfo, is_transitional_different) == offsetof(::UIDNAInfo, isTransitionalDifferent));
static_assert(offsetof(api::UIDNAInfo, errors) == offsetof(::UIDNAInfo, errors));
static_assert(api::UIDNA_CHECK_CONTEXTJ == ::UIDNA_CHECK_CONTEXTJ);
static_assert(api::UIDNA_NONTRANSITIONAL_TO_ASCII == ::UIDNA_NONTRANSITIONAL_TO_ASCII);
static_assert(api::UIDNA_NONTRANSITIONAL_TO_UNICODE == ::UIDNA_NONTRANSITIONAL_TO_UNICODE);
static_assert(api::UIDNA_ERROR_EMPTY_LABEL == ::UIDNA_ERROR_EMPTY_LABEL);
static_assert(api::UIDNA_ERROR_LABEL_TOO_LONG == ::UIDNA_ERROR_LABEL_TOO_LONG);
static_assert(api::UIDNA_ERROR_DOMAIN_NAME_TOO_LONG == ::UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
static_assert(api::UIDNA_ERROR_LEADING_HYPHEN == ::UIDNA_ERROR_LEADING_HYPHEN);
static_assert(api::UIDNA_ERROR_TRAILING_HYPHEN == ::UIDNA_ERROR_TRAILING_HYPHEN);
static_assert(api::UIDNA_ERROR_HYPHEN_3_4 == ::UIDNA_ERROR_HYPHEN_3_4);
// The casts to int let values of two unrelated enum types be compared.
static_assert(static_cast<int>(api::U_LEFT_TO_RIGHT) == ::U_LEFT_TO_RIGHT);
static_assert(static_cast<int>(api::U_RIGHT_TO_LEFT) == ::U_RIGHT_TO_LEFT);
static_assert(static_cast<int>(api::U_EUROPEAN_NUMBER) == ::U_EUROPEAN_NUMBER);
static_assert(static_cast<int>(api::U_EUROPEAN_NUMBER_SEPARATOR) == ::U_EUROPEAN_NUMBER_SEPARATOR);
static_assert(static_cast<int>(api::U_EUROPEAN_NUMBER_TERMINATOR) == ::U_EUROPEAN_NUMBER_TERMINATOR);
static_assert(static_cast<int>(api::U_ARABIC_NUMBER) == ::U_ARABIC_NUMBER);
static_assert(static_cast<int>(api::U_COMMON_NUMBER_SEPARATOR) == ::U_COMMON_NUMBER_SEPARATOR);
static_assert(static_cast<int>(api::U_OTHER_NEUTRAL) == ::U_OTHER_NEUTRAL);
static_assert(static_cast<int>(api::U_RIGHT_TO_LEFT_ARABIC) == ::U_RIGHT_TO_LEFT_ARABIC);
static_assert(static_cast<int>(api::U_DIR_NON_SPACING_MARK) == ::U_DIR_NON_SPACING_MARK);
static_assert(static_cast<int>(api::U_BOUNDARY_NEUTRAL) == ::U_BOUNDARY_NEUTRAL);

// ICU's functions behind the declared types. The UTS #46 object is opaque to the caller.
api::UIDNA* open_uts46(std::uint32_t options, api::UErrorCode* status)
{
    // ICU's UErrorCode is an enum while the shared one is an int, so ICU writes to a local that is
    // then copied out. It must start at zero, since ICU functions do nothing when handed a failure
    // code.
    UErrorCode code = ::U_ZERO_ERROR;
    UIDNA* const idna = uidna_openUTS46(options, &code);
    *status = code;
    return reinterpret_cast<api::UIDNA*>(idna);
}

// Adapts one ICU conversion function to the shared NameConversion type. The ICU function is a
// template argument, so each instantiation is a plain function whose address fits the table, with
// no state to carry.
template <auto function>
std::int32_t name_conversion(api::UIDNA const* idna, char const* name, std::int32_t length, char* out,
    std::int32_t capacity, api::UIDNAInfo* info, api::UErrorCode* status)
{
    ::UIDNAInfo details = UIDNA_INFO_INITIALIZER;
    UErrorCode code = ::U_ZERO_ERROR;
    std::int32_t const written
        = function(reinterpret_cast<::UIDNA const*>(idna), name, length, out, capacity, &details, &code);
    // Only these two fields travel back; size and the reserved fields of the caller's info stay as
    // they were.
    info->is_transitional_different = details.isTransitionalDifferent ? 1 : 0;
    info->errors = details.errors;
    *status = code;
    // Passed on after a failure too: on overflow it is the needed length, which api::convert uses
    // to resize its buffer.
    return written;
}

int char_direction(std::int32_t code_point)
{
    return u_charDirection(code_point);
}

api::Library const& library()
{
    // Initialized once, on the first call, even when threads race for it. A failed open is kept as
    // well, so later calls see the same null uts46 and ICU is not tried again.
    static api::Library const instance = api::open({ open_uts46, name_conversion<uidna_nameToASCII_UTF8>,
        name_conversion<uidna_nameToUnicodeUTF8>, char_direction });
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
