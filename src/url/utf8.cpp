/*
 * Validates UTF-8 and decodes it with U+FFFD in place of errors. One function reads a single
 * sequence and reports the bytes it used; a template loop steps it through a string and passes
 * well-formed runs and errors to two callbacks, which set a flag or append output. Pure ASCII
 * input skips that loop.
 */
#include "url/utf8.h"

#include <cstdint>

namespace qf::url {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

bool is_ascii(std::string_view bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Runs the decoder over `bytes`. `emit_valid(begin, end)` receives runs of well-formed input (as
// offsets), `emit_error()` each maximal invalid subsequence.
template <class Valid, class Error> void decode_utf8(std::string_view bytes, Valid&& emit_valid, Error&& emit_error)
{
    std::size_t const size = bytes.size();
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < size) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        auto const step = decode_utf8_code_point(bytes, i);
        if (!step.valid) {
            // The run is empty when errors are adjacent or come first, so the callback must accept
            // begin == end.
            emit_valid(run_start, i);
            emit_error();
            run_start = i + step.length;
        }
        i += step.length;
    }
    emit_valid(run_start, size);
}

} // namespace

// `index` must be less than bytes.size(); the lead byte is read unchecked.
Utf8CodePoint decode_utf8_code_point(std::string_view bytes, std::size_t index)
{
    auto const lead = static_cast<unsigned char>(bytes[index]);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t needed = 0;
    char32_t value = 0;
    // Bounds for the second byte. E0 and F0 raise the lower one to reject overlong forms, ED
    // lowers the upper one to reject surrogates, and F4 to stay within U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07u;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return { replacement_character, 1, false };
    }
    std::size_t next = index + 1;
    for (std::size_t seen = 0; seen < needed; ++seen, ++next) {
        if (next >= bytes.size())
            return { replacement_character, next - index, false };
        auto const byte = static_cast<unsigned char>(bytes[next]);
        // The offending byte is not consumed, as it may start the next sequence: E2 82 41 gives
        // length 2, and "A" survives.
        if (byte < lower || byte > upper)
            return { replacement_character, next - index, false };
        lower = 0x80;
        upper = 0xBF;
        // E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte & 0x3Fu);
    }
    return { value, needed + 1, true };
}

bool is_valid_utf8(std::string_view bytes)
{
    if (is_ascii(bytes))
        return true;
    bool valid = true;
    decode_utf8(
        bytes, [](std::size_t, std::size_t) {}, [&valid] { valid = false; });
    return valid;
}

void utf8_decode_without_bom(std::string& out, std::string_view bytes)
{
    if (is_ascii(bytes)) {
        out.append(bytes);
        return;
    }
    // Only a minimum: one bad byte becomes three. `bytes` must not view `out`, whose buffer may
    // move here.
    out.reserve(out.size() + bytes.size());
    decode_utf8(
        bytes, [&](std::size_t begin, std::size_t end) { out.append(bytes.data() + begin, end - begin); },
        [&] { out.append(replacement); });
}

std::string utf8_decode_without_bom(std::string_view bytes)
{
    std::string out;
    utf8_decode_without_bom(out, bytes);
    return out;
}

std::optional<std::string> utf8_decode_without_bom_or_fail(std::string_view bytes)
{
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    // A leading byte order mark is kept.
    return std::string(bytes);
}

} // namespace qf::url
