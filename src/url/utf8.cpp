/*
 * Checks and repairs UTF-8 with one decoding loop that reports well-formed runs and errors to two
 * callbacks. Validation only notes whether an error came up, while the lossy decode copies the
 * runs and puts a replacement character in place of each error. Pure ASCII input skips the loop in
 * both.
 */
#include "url/utf8.h"

#include <cstdint>

namespace qf::url {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_ascii(std::string_view bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Runs the Encoding Standard's UTF-8 decoder over `bytes`. `emit_valid(begin, end)` receives runs
// of well-formed input (as offsets), `emit_error()` each error.
template <class Valid, class Error> void decode_utf8(std::string_view bytes, Valid&& emit_valid, Error&& emit_error)
{
    std::size_t const size = bytes.size();
    std::size_t run_start = 0;
    std::size_t i = 0;
    while (i < size) {
        auto const lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t needed = 0;
        // Bounds for the next continuation byte. Some lead bytes narrow them for the first one: E0
        // and F0 to exclude overlong forms, ED to exclude surrogates, F4 to stay within U+10FFFF.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        }
        std::size_t seen = 0;
        std::size_t j = i + 1;
        if (needed != 0) {
            while (seen < needed && j < size) {
                auto const byte = static_cast<unsigned char>(bytes[j]);
                if (byte < lower || byte > upper)
                    break;
                // The narrowed bounds hold for the first continuation byte only.
                lower = 0x80;
                upper = 0xBF;
                ++seen;
                ++j;
            }
        }
        if (needed != 0 && seen == needed) {
            // A complete sequence just extends the current run, which is emitted at the next error
            // or at the end.
            i = j;
            continue;
        }
        // An invalid lead byte is one error; a truncated sequence is one error covering the bytes
        // consumed so far, and the offending byte is looked at again.
        emit_valid(run_start, i);
        emit_error();
        // In E2 82 41 the first two bytes make one error and 41 starts the next run. In E0 80 the
        // 80 is out of bounds, so it is read again as a lead byte and makes a second error.
        i = needed == 0 ? i + 1 : j;
        run_start = i;
    }
    emit_valid(run_start, size);
}

} // namespace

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
    // A first estimate only: one bad byte becomes three bytes of output, so the string may still
    // grow.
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
    // Well-formed input decodes to itself, so the bytes are copied as they are, a leading byte
    // order mark included.
    return std::string(bytes);
}

} // namespace qf::url
