/*
 * Keeps one group of tickets for each distinct question, in order of first arrival, with the front
 * group on screen. add() joins a request to its group or opens one at the back, and settle() pops
 * the front and names the next question. m_waiting counts tickets across the groups, so it must
 * drop whenever tickets leave.
 */
#include "toolkit/permission_prompt_queue.h"

#include <algorithm>
#include <utility>

namespace qf {

PermissionPromptQueue::Added PermissionPromptQueue::add(PermissionQuestion question, Ticket ticket)
{
    if (m_waiting >= m_max_waiting)
        return Added::Refused;
    ++m_waiting;
    auto const same = std::find_if(
        m_groups.begin(), m_groups.end(), [&](Group const& group) { return group.question == question; });
    if (same != m_groups.end()) {
        same->tickets.push_back(ticket);
        return Added::Waits;
    }
    // Read before the push, after which the deque is never empty and AskNow could not be returned.
    bool const first = m_groups.empty();
    m_groups.push_back(Group { std::move(question), { ticket } });
    return first ? Added::AskNow : Added::Waits;
}

PermissionPromptQueue::Settled PermissionPromptQueue::settle()
{
    Settled settled;
    if (m_groups.empty())
        return settled;
    settled.tickets = std::move(m_groups.front().tickets);
    m_waiting -= settled.tickets.size();
    m_groups.pop_front();
    if (!m_groups.empty())
        settled.next = m_groups.front().question;
    return settled;
}

std::optional<PermissionQuestion> PermissionPromptQueue::current() const
{
    if (m_groups.empty())
        return std::nullopt;
    return m_groups.front().question;
}

std::vector<PermissionPromptQueue::Ticket> PermissionPromptQueue::drain()
{
    std::vector<Ticket> all;
    for (auto& group : m_groups)
        all.insert(all.end(), group.tickets.begin(), group.tickets.end());
    m_groups.clear();
    m_waiting = 0;
    return all;
}

} // namespace qf
