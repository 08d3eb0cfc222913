/*
 * Keeps named listeners and one page sink behind a single mutex. An emit copies the matching
 * listeners and the sink under the lock, then calls the listeners in the order they subscribed and
 * the sink last.
 */
#include "toolkit/event_bus.h"

#include <algorithm>

namespace qf {

EventBus::ListenerId EventBus::listen(std::string event, Listener listener)
{
    std::scoped_lock lock(m_mutex);
    auto id = m_next_id++;
    m_listeners.push_back({ id, std::move(event), std::move(listener) });
    return id;
}

void EventBus::unlisten(ListenerId id)
{
    std::scoped_lock lock(m_mutex);
    // An unknown id removes nothing. An emit that has already taken its copies still calls this
    // listener after unlisten returns.
    std::erase_if(m_listeners, [id](Entry const& e) { return e.id == id; });
}

Result<void> EventBus::emit(std::string_view event, std::string_view payload)
{
    // Listeners run outside the lock so that one may subscribe or emit in turn.
    std::vector<Listener> targets;
    PageSink sink;
    {
        std::scoped_lock lock(m_mutex);
        for (auto const& entry : m_listeners) {
            if (entry.event == event)
                targets.push_back(entry.listener);
        }
        sink = m_page_sink;
    }
    for (auto const& listener : targets)
        listener(payload);
    // Calling an empty std::function throws, so an unset sink is skipped.
    if (sink)
        sink(event, payload);
    return {};
}

void EventBus::set_page_sink(PageSink sink)
{
    std::scoped_lock lock(m_mutex);
    m_page_sink = std::move(sink);
}

} // namespace qf
