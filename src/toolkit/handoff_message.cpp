/*
 * Builds a framed message and takes one apart again from pieces cut at arbitrary points. The
 * reader fills the mark first, then scans for NULs, and keeps payload and trailer in one string.
 * Its status leaves Incomplete once; after that both inputs just return it.
 */
#include "toolkit/handoff_message.h"

#include <algorithm>

namespace qf {

namespace {

std::string mark_bytes()
{
    std::string bytes(handoff_mark_size, '\0');
    for (std::size_t i = 0; i < handoff_mark_size; ++i)
        bytes[i] = static_cast<char>((handoff_mark >> (8 * i)) & 0xFFu);
    return bytes;
}

} // namespace

std::string frame_handoff_message(std::string_view payload)
{
    std::string message = mark_bytes();
    message.append(payload);
    return message;
}

HandoffMessageReader::HandoffMessageReader(std::size_t limit)
    : m_limit(limit)
{
}

HandoffMessageReader::Status HandoffMessageReader::feed(std::string_view bytes)
{
    if (m_status != Status::Incomplete)
        return m_status;
    if (m_mark.size() < handoff_mark_size) {
        auto const take = std::min(bytes.size(), handoff_mark_size - m_mark.size());
        m_mark.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_mark.size() == handoff_mark_size && m_mark != mark_bytes())
            return m_status = Status::Refused;
    }
    // The message ends at its first two NULs in a row; the first NUL ends the payload.
    std::size_t end = bytes.size();
    bool closed = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\0')
            continue;
        // A pair of NULs may be split between two pieces, so the first byte of a piece is compared
        // with the last one kept. Fed "ab\0" and then "\0", the reader completes on the second
        // call with four bytes in m_payload.
        bool const after_nul = i > 0 ? bytes[i - 1] == '\0' : (!m_payload.empty() && m_payload.back() == '\0');
        if (m_payload_ended && after_nul) {
            end = i + 1;
            closed = true;
            break;
        }
        // The mark counts towards the limit: with a limit of 10, a payload may have at most six
        // bytes, its NUL included.
        if (!m_payload_ended && m_mark.size() + m_payload.size() + i + 1 <= m_limit)
            m_payload_ended = true;
    }
    auto const piece = bytes.substr(0, end);
    if (m_mark.size() + m_payload.size() + piece.size() > m_limit) {
        if (!m_payload_ended) {
            m_payload.clear();
            return m_status = Status::Refused;
        }
        m_payload.append(piece.substr(0, m_limit - m_mark.size() - m_payload.size()));
        return complete_with_whole_records();
    }
    m_payload.append(piece);
    if (closed)
        m_status = Status::Complete;
    return m_status;
}

HandoffMessageReader::Status HandoffMessageReader::end_of_stream()
{
    if (m_status != Status::Incomplete)
        return m_status;
    if (!m_payload_ended) {
        m_payload.clear();
        return m_status = Status::Refused;
    }
    return complete_with_whole_records();
}

// Needs a NUL in m_payload, which both callers ensure through m_payload_ended. "ab\0c\0de" is
// trimmed to "ab\0c\0".
HandoffMessageReader::Status HandoffMessageReader::complete_with_whole_records()
{
    // A record cut short by the end of the stream or by the limit is dropped.
    m_payload.resize(m_payload.rfind('\0') + 1);
    return m_status = Status::Complete;
}

} // namespace qf
