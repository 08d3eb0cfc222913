#include "toolkit/page_load_tracker.h"

namespace qf {

std::optional<PageLoadEvent> PageLoadTracker::step(EngineLoadStep step)
{
    switch (step) {
    case EngineLoadStep::Started:
        m_state = State::Provisional;
        return PageLoadEvent::Started;
    case EngineLoadStep::Committed:
        // A commit without a start is a load the engine began before this tracker saw it; a
        // failed load stays failed.
        if (m_state == State::Provisional)
            m_state = State::Committed;
        return std::nullopt;
    case EngineLoadStep::Failed:
        fail();
        return std::nullopt;
    case EngineLoadStep::Finished: {
        bool const loaded = m_state == State::Committed;
        m_state = State::Idle;
        return loaded ? std::optional(PageLoadEvent::Finished) : std::nullopt;
    }
    }
    return std::nullopt;
}

void PageLoadTracker::fail()
{
    if (m_state != State::Idle)
        m_state = State::Failed;
}

} // namespace qf
