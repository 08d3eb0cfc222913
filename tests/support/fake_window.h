#pragma once

// A window without a window system: it records every request and answers queries from its
// fields, so tests can set up any state and read back what the core asked for.

#include "toolkit/platform/window.h"

#include <functional>
#include <string>
#include <vector>

namespace qf::testing {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label)
        : m_label(std::move(label))
    {
    }

    // State the queries report.
    std::optional<url::Url> current_url;
    bool maximized { false };
    bool minimized { false };
    bool visible { false };
    bool decorated { true };
    bool fullscreen { false };
    Size size { 800, 600 };
    Position position { 0, 0 };
    std::vector<Monitor> monitor_list { { { 0, 0 }, { 1920, 1080 }, 1.0 } };
    // When set, every request and query fails with this text.
    std::optional<std::string> fail_with;

    // Every request in order, as text: "navigate https://…", "show", "focus", "move 1,2",
    // "size 3x4", "maximize", "fullscreen 1", "decorated 0", "close", "activate <id>|<token>",
    // "cancel download <n>".
    std::vector<std::string> requests;
    // Called after each recorded request, as a backend reports the change back (a move, say).
    std::function<void(std::string const&)> on_request;

    std::string const& label() const override { return m_label; }
    std::optional<url::Url> url() const override { return current_url; }
    Result<void> navigate(url::Url const& target) override { return record("navigate " + target.href()); }
    Result<void> show() override
    {
        if (!fail_with)
            visible = true;
        return record("show");
    }
    Result<void> set_focus() override { return record("focus"); }
    Result<void> cancel_download(std::uint64_t download) override
    {
        return record("cancel download " + std::to_string(download));
    }
    Result<void> activate(LaunchActivation const& activation) override
    {
        return record("activate " + activation.startup_id + "|" + activation.activation_token);
    }
    Result<void> close() override { return record("close"); }

    Result<bool> is_maximized() const override { return query(maximized); }
    Result<bool> is_minimized() const override { return query(minimized); }
    Result<bool> is_visible() const override { return query(visible); }
    Result<bool> is_decorated() const override { return query(decorated); }
    Result<bool> is_fullscreen() const override { return query(fullscreen); }
    Result<Size> inner_size() const override { return query(size); }
    Result<Position> outer_position() const override { return query(position); }

    Result<void> set_inner_size(Size s) override
    {
        if (!fail_with)
            size = s;
        return record("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    }
    Result<void> set_outer_position(Position p) override
    {
        if (!fail_with)
            position = p;
        return record("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    Result<void> maximize() override
    {
        if (!fail_with)
            maximized = true;
        return record("maximize");
    }
    Result<void> set_fullscreen(bool on) override
    {
        if (!fail_with)
            fullscreen = on;
        return record(on ? "fullscreen 1" : "fullscreen 0");
    }
    Result<void> set_decorated(bool on) override
    {
        if (!fail_with)
            decorated = on;
        return record(on ? "decorated 1" : "decorated 0");
    }
    Result<std::vector<Monitor>> monitors() const override { return query(monitor_list); }

private:
    Result<void> record(std::string what)
    {
        if (fail_with)
            return make_error(*fail_with);
        requests.push_back(what);
        if (on_request)
            on_request(what);
        return {};
    }
    template <class T> Result<T> query(T const& value) const
    {
        if (fail_with)
            return make_error(*fail_with);
        return value;
    }

    std::string m_label;
};

} // namespace qf::testing
