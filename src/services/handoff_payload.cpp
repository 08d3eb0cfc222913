#include "services/handoff_payload.h"

#include <algorithm>

namespace qf {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct LeadByte {
    std::size_t continuation_count;
    unsigned char lower; // range of the first continuation byte
    unsigned char upper;
};

// Table 3-7 of the Unicode Standard: well-formed UTF-8 byte sequences.
std::optional<LeadByte> classify_lead(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return LeadByte { 1, 0x80, 0xBF };
    if (byte == 0xE0)
        return LeadByte { 2, 0xA0, 0xBF };
    if (byte == 0xED)
        return LeadByte { 2, 0x80, 0x9F };
    if (byte >= 0xE1 && byte <= 0xEF)
        return LeadByte { 2, 0x80, 0xBF };
    if (byte == 0xF0)
        return LeadByte { 3, 0x90, 0xBF };
    if (byte >= 0xF1 && byte <= 0xF3)
        return LeadByte { 3, 0x80, 0xBF };
    if (byte == 0xF4)
        return LeadByte { 3, 0x80, 0x8F };
    return std::nullopt;
}

// Appends the decoded text; returns false when a replacement was needed.
bool decode_utf8(std::string_view bytes, std::string* out)
{
    bool valid = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto const byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if (out)
                out->push_back(bytes[i]);
            ++i;
            continue;
        }
        auto lead = classify_lead(byte);
        std::size_t consumed = 1;
        bool complete = false;
        if (lead) {
            complete = true;
            for (std::size_t k = 1; k <= lead->continuation_count; ++k) {
                if (i + k >= bytes.size()) {
                    complete = false;
                    break;
                }
                auto const next = static_cast<unsigned char>(bytes[i + k]);
                unsigned char const lower = k == 1 ? lead->lower : 0x80;
                unsigned char const upper = k == 1 ? lead->upper : 0xBF;
                if (next < lower || next > upper) {
                    complete = false;
                    break;
                }
                consumed = k + 1;
            }
        }
        if (complete) {
            if (out)
                out->append(bytes.substr(i, consumed));
        } else {
            valid = false;
            if (out)
                out->append(replacement_character);
        }
        i += consumed;
    }
    return valid;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    return decode_utf8(bytes, nullptr);
}

std::string utf8_with_replacement(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    decode_utf8(bytes, &text);
    return text;
}

std::string encode_handoff_payload(std::string_view working_directory, std::span<std::string const> args)
{
    std::string payload(working_directory);
    for (auto const& arg : args) {
        payload.push_back('|');
        payload.append(arg);
    }
    payload.push_back('\0');
    return payload;
}

std::optional<HandoffPayload> decode_handoff_payload(std::string_view bytes)
{
    auto const nul = bytes.find('\0');
    if (nul == std::string_view::npos)
        return std::nullopt;
    std::string const text = utf8_with_replacement(bytes.substr(0, nul));
    HandoffPayload payload;
    std::string_view rest = text;
    auto bar = rest.find('|');
    payload.working_directory = std::string(rest.substr(0, bar));
    while (bar != std::string_view::npos) {
        rest.remove_prefix(bar + 1);
        bar = rest.find('|');
        payload.args.emplace_back(rest.substr(0, bar));
    }
    return payload;
}

} // namespace qf
