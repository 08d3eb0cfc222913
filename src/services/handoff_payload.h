#pragma once

// The payload of the message a later process sends to the running instance: working directory,
// "|", the arguments joined with "|", one NUL. Nothing is escaped, so a "|" inside an argument
// splits it on the receiving side. The framing around it is the instance channel's
// (toolkit/handoff_message.h).

#include "toolkit/handoff_message.h"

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
};

// The payload bytes, terminating NUL included. The bytes are passed through unchanged; a working
// directory that is not valid UTF-8 should be given as empty text.
[[nodiscard]] std::string encode_handoff_payload(std::string_view working_directory, std::span<std::string const> args);

// Reads up to the first NUL (bytes after it are not looked at), converts to UTF-8 with U+FFFD for
// every invalid sequence and splits at "|": the first piece is the working directory, the rest
// the arguments. Nothing when the bytes hold no NUL.
[[nodiscard]] std::optional<HandoffPayload> decode_handoff_payload(std::string_view bytes);

} // namespace qf
