/*
 * Packs a launch's working directory, arguments and activation values into one byte string and
 * unpacks them again. Encoding puts the joined text before the first NUL and the activation values
 * behind it as name=value records. Decoding splits at that same NUL, converts only the text part
 * to UTF-8 and hands the remaining raw bytes to the record reader.
 */
#include "services/handoff_payload.h"

#include "url/utf8.h"

namespace qf {

namespace {

void append_record(std::string& payload, std::string_view name, std::string_view value)
{
    payload.append(name);
    payload.push_back('=');
    payload.append(value);
    payload.push_back('\0');
}

// Each pass takes one record off the front, so records read before a cut-short end are kept, and a
// name that comes twice keeps its last fit value.
void read_trailer(std::string_view trailer, LaunchActivation& activation)
{
    for (;;) {
        auto const nul = trailer.find('\0');
        if (nul == std::string_view::npos || nul == 0)
            return; // a record cut short, or the closing NUL
        auto const record = trailer.substr(0, nul);
        trailer.remove_prefix(nul + 1);
        // Splits at the first "=", so a value may hold more of them: "activation-token=a=b" gives
        // "a=b".
        auto const equals = record.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto const name = record.substr(0, equals);
        auto const value = record.substr(equals + 1);
        if (!is_forwardable_activation_value(value))
            continue;
        if (name == startup_id_record)
            activation.startup_id = std::string(value);
        else if (name == activation_token_record)
            activation.activation_token = std::string(value);
    }
}

} // namespace

std::string encode_handoff_payload(
    std::string_view working_directory, std::span<std::string const> args, LaunchActivation const& activation)
{
    std::string payload(working_directory);
    for (auto const& arg : args) {
        payload.push_back('|');
        payload.append(arg);
    }
    payload.push_back('\0');
    bool const startup_id = !activation.startup_id.empty() && is_forwardable_activation_value(activation.startup_id);
    bool const token
        = !activation.activation_token.empty() && is_forwardable_activation_value(activation.activation_token);
    if (!startup_id && !token)
        return payload;
    if (startup_id)
        append_record(payload, startup_id_record, activation.startup_id);
    if (token)
        append_record(payload, activation_token_record, activation.activation_token);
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
    // "/home|qf|a" gives the directory "/home" and the arguments "qf" and "a". Without a bar the
    // directory is the whole text and the loop is skipped.
    while (bar != std::string_view::npos) {
        rest.remove_prefix(bar + 1);
        bar = rest.find('|');
        payload.args.emplace_back(rest.substr(0, bar));
    }
    read_trailer(bytes.substr(nul + 1), payload.activation);
    return payload;
}

} // namespace qf
