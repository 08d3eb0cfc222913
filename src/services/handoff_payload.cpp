/*
 * Packs a working directory and arguments into one NUL-terminated text and takes such a text apart
 * again.
 */
#include "services/handoff_payload.h"

#include "url/utf8.h"

namespace qf {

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
    std::string const text = url::utf8_decode_without_bom(bytes.substr(0, nul));
    HandoffPayload payload;
    std::string_view rest = text;
    auto bar = rest.find('|');
    payload.working_directory = std::string(rest.substr(0, bar));
    // At the last piece find gives npos, and substr then takes the whole rest. So /w|qf|a gives
    // /w, qf and a, while /w| gives one empty argument and /w none.
    while (bar != std::string_view::npos) {
        rest.remove_prefix(bar + 1);
        bar = rest.find('|');
        payload.args.emplace_back(rest.substr(0, bar));
    }
    return payload;
}

} // namespace qf
