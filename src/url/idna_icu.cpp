#include "url/idna.h"

#include <climits>
#include <memory>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>
#include <vector>

namespace qf::url::idna {

namespace {

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

UIDNA const* uts46()
{
    // The UTS #46 object is immutable once opened, and ICU allows concurrent use of it.
    static std::unique_ptr<UIDNA, UidnaCloser> const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // CheckBidi is done below rather than by ICU, see satisfies_bidi_rules.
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

using IcuConversion
    = std::int32_t (*)(UIDNA const*, char const*, std::int32_t, char*, std::int32_t, UIDNAInfo*, UErrorCode*);

// Runs one of ICU's UTF-8 name conversions; nothing when ICU fails or reports a relevant error.
std::optional<std::string> convert(IcuConversion conversion, std::string_view name, bool check_errors)
{
    UIDNA const* idna = uts46();
    if (idna == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return std::nullopt;
    auto const length = static_cast<std::int32_t>(name.size());
    std::string out;
    // Mapping can grow the text (U+FDFA becomes 18 letters) and Punycode adds a prefix per label,
    // so start generously and retry once with the size ICU asks for.
    out.resize(name.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::int32_t const written
            = conversion(idna, name.data(), length, out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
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

// ICU rewrites its output buffer once per label, which is quadratic in the number of labels. Long
// names are therefore converted a few kilobytes at a time, cut at ASCII full stops. That gives the
// same result: mapping and normalization never reach across U+002E (a starter that composes with
// nothing), every other check but CheckBidi is per label, and CheckBidi is done here on the whole
// name.
std::optional<std::string> convert_in_chunks(IcuConversion conversion, std::string_view name, bool check_errors)
{
    constexpr std::size_t chunk_size = 4096;
    if (name.size() <= chunk_size)
        return convert(conversion, name, check_errors);
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto cut = name.size() - start > chunk_size ? name.find('.', start + chunk_size) : std::string_view::npos;
        auto const piece = convert(
            conversion, name.substr(start, cut == std::string_view::npos ? name.npos : cut - start), check_errors);
        if (!piece)
            return std::nullopt;
        out += *piece;
        if (cut == std::string_view::npos)
            break;
        out.push_back('.');
        start = cut + 1;
    }
    return out;
}

void directions(std::string_view label, std::vector<UCharDirection>& out)
{
    out.clear();
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(label.data());
    auto const length = static_cast<std::int32_t>(label.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U_OTHER_NEUTRAL : u_charDirection(c));
    }
}

bool is_rtl(UCharDirection d)
{
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// The six conditions of the Bidi Rule (RFC 5893, section 2) for one non-empty label.
bool satisfies_bidi_rule(std::vector<UCharDirection> const& dirs)
{
    auto last = dirs.end();
    while (last != dirs.begin() && *(last - 1) == U_DIR_NON_SPACING_MARK)
        --last;
    if (last == dirs.begin())
        return false;
    UCharDirection const end = *(last - 1);
    if (is_rtl(dirs.front())) {
        bool has_en = false;
        bool has_an = false;
        for (UCharDirection d : dirs) {
            switch (d) {
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC:
            case U_EUROPEAN_NUMBER_SEPARATOR:
            case U_COMMON_NUMBER_SEPARATOR:
            case U_EUROPEAN_NUMBER_TERMINATOR:
            case U_OTHER_NEUTRAL:
            case U_BOUNDARY_NEUTRAL:
            case U_DIR_NON_SPACING_MARK:
                break;
            case U_ARABIC_NUMBER:
                has_an = true;
                break;
            case U_EUROPEAN_NUMBER:
                has_en = true;
                break;
            default:
                return false;
            }
        }
        if (has_en && has_an)
            return false;
        return is_rtl(end) || end == U_EUROPEAN_NUMBER || end == U_ARABIC_NUMBER;
    }
    if (dirs.front() == U_LEFT_TO_RIGHT) {
        for (UCharDirection d : dirs) {
            switch (d) {
            case U_LEFT_TO_RIGHT:
            case U_EUROPEAN_NUMBER:
            case U_EUROPEAN_NUMBER_SEPARATOR:
            case U_COMMON_NUMBER_SEPARATOR:
            case U_EUROPEAN_NUMBER_TERMINATOR:
            case U_OTHER_NEUTRAL:
            case U_BOUNDARY_NEUTRAL:
            case U_DIR_NON_SPACING_MARK:
                break;
            default:
                return false;
            }
        }
        return end == U_LEFT_TO_RIGHT || end == U_EUROPEAN_NUMBER;
    }
    return false;
}

bool is_ldh_label(std::string_view label)
{
    for (char c : label) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// CheckBidi on the Unicode labels. A name with no right-to-left or Arabic-number character is not a
// Bidi domain name and passes. In a Bidi domain name every label satisfies the Bidi Rule, with one
// exception that RFC 5893 itself calls safe: a letter-digit-hyphen label that starts with a digit
// may stand before any right-to-left label ("1.<Arabic>"), but not after one ("<Arabic>.1a").
// Everything else is refused exactly as ICU's own CheckBidi refuses it.
bool satisfies_bidi_rules(std::string_view unicode_domain)
{
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(unicode_domain.data());
    auto const length = static_cast<std::int32_t>(unicode_domain.size());
    bool bidi_domain = false;
    for (std::int32_t i = 0; i < length && !bidi_domain;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        UCharDirection const d = c < 0 ? U_OTHER_NEUTRAL : u_charDirection(c);
        bidi_domain = is_rtl(d) || d == U_ARABIC_NUMBER;
    }
    if (!bidi_domain)
        return true;

    std::vector<UCharDirection> dirs;
    bool after_rtl_label = false;
    std::size_t start = 0;
    while (true) {
        auto const dot = unicode_domain.find('.', start);
        std::string_view const label
            = unicode_domain.substr(start, dot == std::string_view::npos ? unicode_domain.npos : dot - start);
        bool const digit_first_ldh
            = !label.empty() && label.front() >= '0' && label.front() <= '9' && is_ldh_label(label);
        if (digit_first_ldh) {
            if (after_rtl_label)
                return false;
        } else if (!label.empty()) {
            directions(label, dirs);
            if (!satisfies_bidi_rule(dirs))
                return false;
            if (is_rtl(dirs.front()))
                after_rtl_label = true;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

} // namespace

std::optional<std::string> to_ascii(std::string_view domain)
{
    auto ascii = convert_in_chunks(uidna_nameToASCII_UTF8, domain, true);
    if (!ascii)
        return std::nullopt;
    // The checks below need the labels as Unicode, with Punycode decoded.
    auto const unicode = convert_in_chunks(uidna_nameToUnicodeUTF8, *ascii, false);
    if (!unicode)
        return std::nullopt;
    // With CheckHyphens off, a label must still not begin with "xn--" once decoded.
    std::size_t start = 0;
    while (true) {
        auto const dot = unicode->find('.', start);
        if (unicode->compare(start, 4, "xn--") == 0)
            return std::nullopt;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (!satisfies_bidi_rules(*unicode))
        return std::nullopt;
    return ascii;
}

} // namespace qf::url::idna
