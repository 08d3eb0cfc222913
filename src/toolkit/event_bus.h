#pragma once

// Named events with JSON payloads ("deep-link://new-url"). Native listeners run on the emitting
// thread; pages receive events through the sink that the bridge installs.

#include "toolkit/result.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class EventBus {
public:
    using ListenerId = std::uint64_t;
    using Listener = std::function<void(std::string_view payload)>;
    using PageSink = std::function<void(std::string_view event, std::string_view payload)>;

    // Any thread. The listener stays until unlisten() or the end of the process.
    ListenerId listen(std::string event, Listener);
    void unlisten(ListenerId);

    // Any thread. Delivers to the listeners subscribed at this moment, on the calling thread, and
    // to the page sink. The payload must be JSON text.
    [[nodiscard]] Result<void> emit(std::string_view event, std::string_view payload);

    void set_page_sink(PageSink);

private:
    struct Entry {
        ListenerId id;
        std::string event;
        Listener listener;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_listeners;
    PageSink m_page_sink;
    ListenerId m_next_id { 1 };
};

} // namespace qf
