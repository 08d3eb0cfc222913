#include "url/idna.h"
#include "url/idna_platform.h"
#include "url/infra.h"
#include "url/utf8.h"

#include <cstdint>
#include <vector>

namespace qf::url::idna {

namespace {

using platform::BidiClass;
using platform::Conversion;

// The platform libraries rewrite their output once per label, which is quadratic in the number of
// labels. Long names are therefore converted a few kilobytes at a time, cut at ASCII full stops.
// That gives the same result: mapping and normalization never reach across U+002E (a starter that
// composes with nothing), every other check but CheckBidi is per label, and CheckBidi is done here
// on the whole name.
std::optional<std::string> convert_in_chunks(Conversion conversion, std::string_view name, bool check_errors)
{
    constexpr std::size_t chunk_size = 4096;
    if (name.size() <= chunk_size)
        return platform::convert(conversion, name, check_errors);
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto cut = name.size() - start > chunk_size ? name.find('.', start + chunk_size) : std::string_view::npos;
        auto const piece = platform::convert(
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

// Decodes one code point of the well-formed UTF-8 that the platform library returned and moves `i`
// past it. A malformed byte, which it never returns, is skipped and yields nothing.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i)
{
    auto const decoded = decode_utf8_code_point(text, i);
    if (!decoded.valid) {
        ++i;
        return std::nullopt;
    }
    i += decoded.length;
    return decoded.code_point;
}

BidiClass direction_at(std::string_view text, std::size_t& i)
{
    auto const c = next_code_point(text, i);
    return c ? platform::bidi_class(*c) : BidiClass::ON;
}

void directions(std::string_view label, std::vector<BidiClass>& out)
{
    out.clear();
    for (std::size_t i = 0; i < label.size();)
        out.push_back(direction_at(label, i));
}

bool is_rtl(BidiClass d)
{
    return d == BidiClass::R || d == BidiClass::AL;
}

// The six conditions of the Bidi Rule (RFC 5893, section 2) for one non-empty label.
bool satisfies_bidi_rule(std::vector<BidiClass> const& dirs)
{
    auto last = dirs.end();
    while (last != dirs.begin() && *(last - 1) == BidiClass::NSM)
        --last;
    if (last == dirs.begin())
        return false;
    BidiClass const end = *(last - 1);
    if (is_rtl(dirs.front())) {
        bool has_en = false;
        bool has_an = false;
        for (BidiClass d : dirs) {
            switch (d) {
            case BidiClass::R:
            case BidiClass::AL:
            case BidiClass::ES:
            case BidiClass::CS:
            case BidiClass::ET:
            case BidiClass::ON:
            case BidiClass::BN:
            case BidiClass::NSM:
                break;
            case BidiClass::AN:
                has_an = true;
                break;
            case BidiClass::EN:
                has_en = true;
                break;
            default:
                return false;
            }
        }
        if (has_en && has_an)
            return false;
        return is_rtl(end) || end == BidiClass::EN || end == BidiClass::AN;
    }
    if (dirs.front() == BidiClass::L) {
        for (BidiClass d : dirs) {
            switch (d) {
            case BidiClass::L:
            case BidiClass::EN:
            case BidiClass::ES:
            case BidiClass::CS:
            case BidiClass::ET:
            case BidiClass::ON:
            case BidiClass::BN:
            case BidiClass::NSM:
                break;
            default:
                return false;
            }
        }
        return end == BidiClass::L || end == BidiClass::EN;
    }
    return false;
}

bool is_ldh_label(std::string_view label)
{
    for (char c : label) {
        bool const ok = is_ascii_alphanumeric(c) || c == '-';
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
    // No ASCII character is right-to-left or an Arabic number.
    bool bidi_domain = false;
    for (std::size_t i = 0; i < unicode_domain.size() && !bidi_domain;) {
        if (static_cast<std::uint8_t>(unicode_domain[i]) < 0x80) {
            ++i;
            continue;
        }
        BidiClass const d = direction_at(unicode_domain, i);
        bidi_domain = is_rtl(d) || d == BidiClass::AN;
    }
    if (!bidi_domain)
        return true;

    std::vector<BidiClass> dirs;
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
    auto ascii = convert_in_chunks(Conversion::ToAscii, domain, true);
    if (!ascii)
        return std::nullopt;
    // The checks below need the labels as Unicode, with Punycode decoded.
    auto const unicode = convert_in_chunks(Conversion::ToUnicode, *ascii, false);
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

bool available()
{
    return platform::available();
}

} // namespace qf::url::idna
