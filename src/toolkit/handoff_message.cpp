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
    auto const nul = bytes.find('\0');
    auto const piece = bytes.substr(0, nul == std::string_view::npos ? bytes.size() : nul + 1);
    if (m_mark.size() + m_payload.size() + piece.size() > m_limit) {
        m_payload.clear();
        return m_status = Status::Refused;
    }
    m_payload.append(piece);
    if (nul != std::string_view::npos)
        m_status = Status::Complete;
    return m_status;
}

} // namespace qf
