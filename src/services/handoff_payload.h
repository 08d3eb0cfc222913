#pragma once

// The bytes a later process sends to the running instance: the message (mark, then payload) and
// the payload itself (working directory, "|", the arguments joined with "|", one NUL). Nothing is
// escaped, so a "|" inside an argument splits it on the receiving side.

#include "services/single_instance_names.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The largest message the running instance reads; larger ones are dropped unread.
inline constexpr std::size_t handoff_message_limit = std::size_t { 1 } << 20;
inline constexpr std::size_t handoff_mark_size = 4;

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

// The mark as four little-endian bytes, then the payload.
[[nodiscard]] std::string frame_handoff_message(std::string_view payload);

// Collects one message from a byte stream that arrives in pieces. Refuses a wrong mark at once and
// a message that reaches the limit without a NUL; once complete, later bytes are ignored.
class HandoffMessageReader {
public:
    enum class Status : unsigned char { Incomplete, Complete, Refused };

    explicit HandoffMessageReader(std::size_t limit = handoff_message_limit);

    Status feed(std::string_view bytes);
    [[nodiscard]] Status status() const { return m_status; }
    // The payload up to and including its first NUL; empty unless complete.
    [[nodiscard]] std::string const& payload() const { return m_payload; }

private:
    std::size_t m_limit;
    std::string m_mark;
    std::string m_payload;
    Status m_status { Status::Incomplete };
};

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// UTF-8 decode with replacement: each maximal invalid subsequence becomes one U+FFFD.
[[nodiscard]] std::string utf8_with_replacement(std::string_view bytes);

} // namespace qf
