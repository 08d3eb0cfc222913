#pragma once

// A backend without a window system: posted tasks run when the test drains the queue, windows are
// FakeWindows, and page events are recorded.

#include "fake_window.h"
#include "toolkit/platform/platform.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qf::testing {

class FakePlatform final : public Platform {
public:
    // Shared with the test, which keeps a pointer after handing the platform to the builder.
    struct Record {
        bool initialised { false };
        bool fail_init { false };
        std::vector<FakeWindow*> windows;
        std::vector<WindowOptions> window_options;
        std::vector<std::pair<std::string, std::string>> page_events;
        WindowEventSink* sink { nullptr };
    };

    explicit FakePlatform(Record& record)
        : m_record(record)
    {
    }

    Result<void> init() override
    {
        if (m_record.fail_init)
            return make_error("cannot open display");
        m_record.initialised = true;
        return {};
    }

    void run(std::function<void()> on_ready) override
    {
        on_ready();
        drain();
    }

    void quit() override { m_quit = true; }

    bool post(std::function<void()> task) override
    {
        std::scoped_lock lock(m_mutex);
        if (m_quit)
            return false;
        m_tasks.push_back(std::move(task));
        return true;
    }

    // Runs posted tasks until none is left or quit() was called.
    void drain()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::scoped_lock lock(m_mutex);
                if (m_tasks.empty() || m_quit)
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    Result<std::unique_ptr<Window>> create_window(WindowOptions const& options, WindowEventSink& sink) override
    {
        auto window = std::make_unique<FakeWindow>(options.label);
        m_record.windows.push_back(window.get());
        m_record.window_options.push_back(options);
        m_record.sink = &sink;
        return std::unique_ptr<Window>(std::move(window));
    }

    void emit_to_pages(Window&, std::string_view event, std::string_view payload) override
    {
        m_record.page_events.emplace_back(event, payload);
    }

private:
    Record& m_record;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit { false };
};

} // namespace qf::testing
