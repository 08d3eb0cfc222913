#pragma once

// The engine's reports about a view's loads, read the way the core takes them: a load event as
// PageLoadTracker's step, and an address the engine gives as a parsed URL.

#include "toolkit/page_load_tracker.h"
#include "url/url.h"

#include <webkit2/webkit2.h>

#include <optional>

namespace qf::gtk {

// Nothing for a redirect, which is a step within the same load.
inline std::optional<EngineLoadStep> to_load_step(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return EngineLoadStep::Started;
    case WEBKIT_LOAD_COMMITTED:
        return EngineLoadStep::Committed;
    case WEBKIT_LOAD_FINISHED:
        // After a failed or refused load the engine also says "finished", with the address of the
        // page that stayed; the tracker tells that from a real load.
        return EngineLoadStep::Finished;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    }
    return std::nullopt;
}

// Nothing for a missing or empty address, or one that is no URL.
inline std::optional<url::Url> parse_address(char const* text)
{
    if (!text || !*text)
        return std::nullopt;
    return url::Url::parse(text);
}

} // namespace qf::gtk
