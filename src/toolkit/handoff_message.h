#pragma once

// The framing of one hand-off message between two processes of the shell: the mark as four
// little-endian bytes, then the payload up to and including its first NUL, then, from newer
// senders only, a trailer of records each ending in a NUL and closed by one more NUL (so the
// message ends at its first two NULs in a row). The single-instance service builds payload and
// trailer; a backend's instance channel carries whole messages and uses the reader to collect one
// from a stream. Two processes, possibly of different builds, must agree on every value here, so
// none may change. A reader of an older build takes the payload at its first NUL and never looks
// at the trailer; a message of an older sender has no trailer and ends with the sender's end of
// the stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qf {

// Marks a message as a hand-off; anything else that reaches the running instance is dropped.
inline constexpr std::uint32_t handoff_mark = 1542;
inline constexpr std::size_t handoff_mark_size = 4;
// The largest message the running instance reads; larger ones are dropped unread.
inline constexpr std::size_t handoff_message_limit = std::size_t { 1 } << 20;

// The mark, then the payload.
[[nodiscard]] std::string frame_handoff_message(std::string_view payload);

// Collects one message from a byte stream that arrives in pieces. Refuses a wrong mark at once and
// a message that reaches the limit without a NUL. Complete at the trailer's closing NUL, or at the
// end of the stream (or the limit) once the payload's NUL has come: then the trailer is what came
// in whole records. Once complete, later bytes are ignored. One reader per connection, used by one
// thread at a time.
class HandoffMessageReader {
public:
    enum class Status : unsigned char { Incomplete, Complete, Refused };

    explicit HandoffMessageReader(std::size_t limit = handoff_message_limit);

    Status feed(std::string_view bytes);
    // The sender will send nothing more (its end of the stream, or its time is up).
    Status end_of_stream();
    [[nodiscard]] Status status() const { return m_status; }
    // The message after the mark: the payload up to and including its first NUL, then the
    // trailer's whole records and its closing NUL when they came; empty unless complete.
    [[nodiscard]] std::string const& payload() const { return m_payload; }

private:
    Status complete_with_whole_records();

    std::size_t m_limit;
    std::string m_mark;
    std::string m_payload;
    bool m_payload_ended { false };
    Status m_status { Status::Incomplete };
};

} // namespace qf
