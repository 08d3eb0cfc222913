#pragma once

// The payload of the message a later process sends to the running instance: working directory,
// "|", the arguments joined with "|", one NUL. Nothing is escaped, so a "|" inside an argument
// splits it on the receiving side. The framing around it is the instance channel's
// (toolkit/handoff_message.h).
//
// When the later process was launched with a startup notification id or an activation token, the
// trailer after the payload's NUL carries them as records "startup-id=<id>" and
// "activation-token=<token>", each ending in a NUL, and one more NUL closes the trailer. Without
// either, no trailer is sent and the bytes are those of older builds. A running shell of an older
// build reads the payload only, so it still comes forward, without the launch's id.

#include "toolkit/handoff_message.h"
#include "toolkit/launch_activation.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct HandoffPayload {
    std::string working_directory;
    std::vector<std::string> args; // program path first
    LaunchActivation activation {};
};

inline constexpr std::string_view startup_id_record = "startup-id";
inline constexpr std::string_view activation_token_record = "activation-token";

// The payload bytes, terminating NUL included, then the trailer when `activation` holds a value
// fit to forward (values that are not are left out). The bytes are passed through unchanged; a
// working directory that is not valid UTF-8 should be given as empty text.
[[nodiscard]] std::string encode_handoff_payload(
    std::string_view working_directory, std::span<std::string const> args, LaunchActivation const& activation = {});

// Reads up to the first NUL (bytes after it are not looked at), converts to UTF-8 with U+FFFD for
// every invalid sequence and splits at "|": the first piece is the working directory, the rest
// the arguments. Then reads the trailer's records up to its closing NUL or the last whole record;
// records of other names, and values unfit to forward, are skipped. Nothing when the bytes hold
// no NUL.
[[nodiscard]] std::optional<HandoffPayload> decode_handoff_payload(std::string_view bytes);

} // namespace qf
