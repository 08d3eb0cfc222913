/*
 * Pairs gestures with the decisions that follow them and keeps one answer per navigation step.
 * Both deciding methods go through ask(), which spends a matching gesture and overwrites the
 * remembered answer; decide() alone reads that answer first.
 */
#include "toolkit/navigation_memory.h"

#include <algorithm>

namespace qf {

void NavigationMemory::gesture(std::string_view target)
{
    // Duplicates are kept, so two clicks on one address can answer two asks; a ninth unspent
    // gesture pushes out the oldest.
    if (m_gesture_targets.size() == remembered_gestures)
        m_gesture_targets.pop_front();
    m_gesture_targets.emplace_back(target);
}

void NavigationMemory::navigation_started()
{
    // Gestures stay, since the decision that spends one may still be to come.
    m_decided_target.reset();
    m_decided_refused = false;
}

NavigationDecision NavigationMemory::decide(std::string_view target, Decide const& decide)
{
    // With nothing remembered this is false even for an empty target.
    if (m_decided_target == target)
        return m_decided_refused ? NavigationDecision::Refuse : NavigationDecision::Allow;
    return ask(target, decide);
}

void NavigationMemory::decide_kept_request(std::string_view target, Decide const& decide)
{
    ask(target, decide);
}

NavigationDecision NavigationMemory::ask(std::string_view target, Decide const& decide)
{
    auto parsed = target.empty() ? std::nullopt : url::Url::parse(target);
    // Returning here neither spends a gesture nor changes the remembered answer.
    if (!parsed || !decide)
        return NavigationDecision::Allow;
    auto const decision = decide(*parsed, take_initiator(target));
    m_decided_target = std::string(target);
    m_decided_refused = decision == NavigationDecision::Refuse;
    return decision;
}

NavigationInitiator NavigationMemory::take_initiator(std::string_view target)
{
    auto const found = std::find(m_gesture_targets.begin(), m_gesture_targets.end(), target);
    if (found == m_gesture_targets.end())
        return NavigationInitiator::Page;
    m_gesture_targets.erase(found);
    return NavigationInitiator::UserGesture;
}

} // namespace qf
