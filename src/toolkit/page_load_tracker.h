#pragma once

// Turns the engine's load steps of a window's top-level page into the page-load events the core
// hears. A page counts as loaded only when its load went started → committed → finished with no
// failure in between. Engines report "finished" after a failed, refused or cancelled load too,
// with the address of the page that stayed on screen; taken for a fresh load of that page, such a
// report made the splash page hand over to the app address again and again.

#include "toolkit/platform/window_options.h"

#include <optional>

namespace qf {

enum class EngineLoadStep : unsigned char {
    Started, // a provisional load of a new top-level page began
    Committed, // the new page's first bytes replaced the old page
    Failed, // the load failed, was refused or was cancelled (before or after it committed)
    Finished, // the engine is done with the load, whatever became of it
};

class PageLoadTracker {
public:
    // Main thread, one step at a time, in the engine's order. Returns the event to report, if any.
    [[nodiscard]] std::optional<PageLoadEvent> step(EngineLoadStep);
    // The Failed step, which never has an event to report: it only keeps the load from counting
    // as finished.
    void fail();

private:
    enum class State : unsigned char { Idle, Provisional, Committed, Failed };
    State m_state { State::Idle };
};

} // namespace qf
