#include "services/window_state_service.h"

#include "toolkit/app.h"
#include "toolkit/platform/window.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#ifdef _WIN32
#    include <io.h>
#else
#    include <unistd.h>
#endif

namespace qf {

namespace {

constexpr PlacementFlags all_flags {PlacementFlags::all};
// A real state file is a few hundred bytes; anything this large is not one of ours.
constexpr std::uintmax_t max_state_file_size = 1024 * 1024;

bool corner_on_monitor(std::int32_t cx, std::int32_t cy, Monitor const& m)
{
    auto const right = static_cast<std::int64_t>(m.position.x) + m.size.width;
    auto const bottom = static_cast<std::int64_t>(m.position.y) + m.size.height;
    return cx >= m.position.x && cx < right && cy >= m.position.y && cy < bottom;
}

// The corners of the saved rectangle, in 32-bit arithmetic as the file's fields are.
bool rectangle_touches(PlacementRecord const& r, Monitor const& m)
{
    auto const right = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.x) + r.width);
    auto const bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.y) + r.height);
    return corner_on_monitor(r.x, r.y, m) || corner_on_monitor(right, r.y, m) || corner_on_monitor(r.x, bottom, m)
        || corner_on_monitor(right, bottom, m);
}

Result<void> apply(Window& window, PlacementRecord const& r, PlacementFlags flags)
{
    if (flags.has(PlacementFlags::decorations)) {
        if (auto done = window.set_decorated(r.decorated); !done)
            return done;
    }
    if (flags.has(PlacementFlags::position)) {
        auto monitors = window.monitors();
        if (!monitors)
            return std::unexpected(monitors.error());
        Position const target = r.maximized ? Position {r.prev_x, r.prev_y} : Position {r.x, r.y};
        // Once per monitor the rectangle touches; none touched leaves the system's placement.
        for (auto const& monitor : *monitors) {
            if (!rectangle_touches(r, monitor))
                continue;
            if (auto done = window.set_outer_position(target); !done)
                return done;
        }
    }
    if (flags.has(PlacementFlags::size)) {
        if (auto done = window.set_inner_size({r.width, r.height}); !done)
            return done;
    }
    if (flags.has(PlacementFlags::maximized) && r.maximized) {
        if (auto done = window.maximize(); !done)
            return done;
    }
    if (flags.has(PlacementFlags::fullscreen)) {
        if (auto done = window.set_fullscreen(r.fullscreen); !done)
            return done;
    }
    if (flags.has(PlacementFlags::visible) && r.visible) {
        if (auto done = window.show(); !done)
            return done;
        if (auto done = window.set_focus(); !done)
            return done;
    }
    return {};
}

Result<PlacementRecord> current_placement(Window& window, PlacementFlags flags)
{
    PlacementRecord r;
    if (flags.has(PlacementFlags::size)) {
        auto size = window.inner_size();
        if (!size)
            return std::unexpected(size.error());
        r.width = size->width;
        r.height = size->height;
    }
    if (flags.has(PlacementFlags::position)) {
        auto position = window.outer_position();
        if (!position)
            return std::unexpected(position.error());
        r.x = position->x;
        r.y = position->y;
    }
    auto query = [&](std::uint32_t part, auto (Window::*getter)() const, bool& field) -> Result<void> {
        if (!flags.has(part))
            return {};
        auto value = (window.*getter)();
        if (!value)
            return std::unexpected(value.error());
        field = *value;
        return {};
    };
    if (auto done = query(PlacementFlags::maximized, &Window::is_maximized, r.maximized); !done)
        return std::unexpected(done.error());
    if (auto done = query(PlacementFlags::visible, &Window::is_visible, r.visible); !done)
        return std::unexpected(done.error());
    if (auto done = query(PlacementFlags::decorations, &Window::is_decorated, r.decorated); !done)
        return std::unexpected(done.error());
    if (auto done = query(PlacementFlags::fullscreen, &Window::is_fullscreen, r.fullscreen); !done)
        return std::unexpected(done.error());
    return r;
}

std::optional<std::uint32_t> flags_argument(nlohmann::json const& args, std::string& error)
{
    auto it = args.find("flags");
    if (it == args.end() || it->is_null())
        return PlacementFlags::all;
    if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
        error = "invalid args: `flags` must be a non-negative integer";
        return std::nullopt;
    }
    auto value = it->get<std::uint64_t>();
    if (!PlacementFlags::is_valid(value)) {
        error = std::string(invalid_flags_prefix) + std::to_string(value);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<void> capturePlacement(Window& window, PlacementRecord& r, PlacementFlags flags)
{
    bool maximized = false;
    bool minimized = false;
    bool const geometry = flags.has(PlacementFlags::position) || flags.has(PlacementFlags::size);
    if (flags.has(PlacementFlags::maximized) || geometry) {
        auto value = window.is_maximized();
        if (!value)
            return std::unexpected(value.error());
        maximized = *value;
    }
    if (geometry) {
        auto value = window.is_minimized();
        if (!value)
            return std::unexpected(value.error());
        minimized = *value;
    }
    if (flags.has(PlacementFlags::maximized))
        r.maximized = maximized;
    if (flags.has(PlacementFlags::fullscreen)) {
        auto value = window.is_fullscreen();
        if (!value)
            return std::unexpected(value.error());
        r.fullscreen = *value;
    }
    if (flags.has(PlacementFlags::decorations)) {
        auto value = window.is_decorated();
        if (!value)
            return std::unexpected(value.error());
        r.decorated = *value;
    }
    if (flags.has(PlacementFlags::visible)) {
        auto value = window.is_visible();
        if (!value)
            return std::unexpected(value.error());
        r.visible = *value;
    }
    bool const normal = !maximized && !minimized;
    if (flags.has(PlacementFlags::size) && normal) {
        auto size = window.inner_size();
        if (!size)
            return std::unexpected(size.error());
        if (size->width > 0 && size->height > 0) {
            r.width = size->width;
            r.height = size->height;
        }
    }
    if (flags.has(PlacementFlags::position) && normal) {
        auto position = window.outer_position();
        if (!position)
            return std::unexpected(position.error());
        r.x = position->x;
        r.y = position->y;
    }
    return {};
}

namespace {

// The C library's file calls take the path in the system's own form: UTF-16 on Windows.
std::FILE* open_for_writing(std::filesystem::path const& path)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

bool flush_to_disk(std::FILE* file)
{
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

}  // namespace

Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view text)
{
    auto temporary = path;
    temporary += ".tmp";
    std::FILE* file = open_for_writing(temporary);
    if (!file)
        return make_error("cannot write " + temporary.string() + ": " + std::generic_category().message(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    ok = ok && flush_to_disk(file);
    int const write_errno = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return make_error("cannot write " + temporary.string() + ": " + std::generic_category().message(write_errno));
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return make_error("cannot replace " + path.string() + ": " + error.message());
    }
    return {};
}

WindowStateService::WindowStateService(StateFolderResolver resolver)
    : m_resolve_folder(std::move(resolver))
{
}

Result<void> WindowStateService::start(App&)
{
    loadPlacements();
    return {};
}

void WindowStateService::loadPlacements()
{
    auto folder = m_resolve_folder();
    if (!folder)
        return;
    auto const path = *folder / window_state_file_name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    auto const size = std::filesystem::file_size(path, error);
    if (error || size > max_state_file_size)
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    auto entries = read_placements(text.str());
    if (!entries)
        return;
    auto lock = m_cache.lock();
    m_cache.entries() = std::move(*entries);
}

Result<void> WindowStateService::restorePlacement(Window& window, PlacementFlags flags)
{
    auto guard = m_restore_guard.hold();
    auto lock = m_cache.lock();
    auto* cached = m_cache.find(window.label());
    if (cached && !is_default(*cached)) {
        PlacementRecord const record = *cached;
        return apply(window, record, flags);
    }
    auto current = current_placement(window, flags);
    if (!current)
        return std::unexpected(current.error());
    m_cache.put(window.label(), *current);
    if (flags.has(PlacementFlags::visible)) {
        if (auto done = window.show(); !done)
            return done;
        if (auto done = window.set_focus(); !done)
            return done;
    }
    return {};
}

Result<void> WindowStateService::savePlacements(App& app, PlacementFlags flags)
{
    auto folder = m_resolve_folder();
    if (!folder)
        return std::unexpected(folder.error());
    auto lock = m_cache.lock();
    for (auto& [label, record] : m_cache.entries()) {
        Window* window = app.window(label);
        if (!window)
            continue;
        if (auto captured = capturePlacement(*window, record, flags); !captured)
            return captured;
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return make_error("cannot create " + folder->string() + ": " + error.message());
    return write_file_atomically(*folder / window_state_file_name, write_placements(m_cache.entries()));
}

void WindowStateService::on_window_created(App&, Window& window)
{
    ignore_failure(restorePlacement(window, all_flags));
    auto lock = m_cache.lock();
    if (!m_cache.find(window.label()))
        m_cache.put(window.label(), PlacementRecord {});
}

void WindowStateService::on_window_event(App&, Window& window, WindowEvent const& event)
{
    if (auto const* moved = std::get_if<WindowMoved>(&event)) {
        if (!m_restore_guard.is_free())
            return;
        auto minimized = window.is_minimized();
        if (minimized && *minimized)
            return;
        auto lock = m_cache.lock();
        if (auto* r = m_cache.find(window.label())) {
            r->prev_x = r->x;
            r->prev_y = r->y;
            r->x = moved->position.x;
            r->y = moved->position.y;
        }
    } else if (auto const* resized = std::get_if<WindowResized>(&event)) {
        if (!m_restore_guard.is_free())
            return;
        auto minimized = window.is_minimized();
        auto maximized = window.is_maximized();
        if ((minimized && *minimized) || (maximized && *maximized))
            return;
        auto lock = m_cache.lock();
        if (auto* r = m_cache.find(window.label())) {
            r->width = resized->size.width;
            r->height = resized->size.height;
        }
    } else if (std::holds_alternative<WindowCloseRequested>(event)) {
        auto lock = m_cache.lock();
        if (auto* r = m_cache.find(window.label()))
            ignore_failure(capturePlacement(window, *r, all_flags));
    }
}

void WindowStateService::on_exit(App& app)
{
    ignore_failure(savePlacements(app, all_flags));
}

std::optional<Result<nlohmann::json>> WindowStateService::call(
    std::string_view command, nlohmann::json const& args, CommandContext const& context)
{
    if (command == "filename")
        return nlohmann::json(std::string(window_state_file_name));
    if (command == "save_window_state") {
        std::string error;
        auto flags = flags_argument(args, error);
        if (!flags)
            return make_error(error);
        // Window queries happen on the main thread; this worker holds no lock while it waits.
        auto saved = context.app.run_on_main([&] { return savePlacements(context.app, PlacementFlags {*flags}); });
        if (!saved)
            return make_error("the shell is shutting down");
        if (!*saved)
            return std::unexpected(saved->error());
        return nlohmann::json(nullptr);
    }
    if (command == "restore_state") {
        std::string error;
        auto flags = flags_argument(args, error);
        if (!flags)
            return make_error(error);
        auto label = args.find("label");
        if (label == args.end() || !label->is_string())
            return make_error("invalid args: `label` must be a string");
        auto text = label->get<std::string>();
        auto restored = context.app.run_on_main([&]() -> Result<void> {
            Window* window = context.app.window(text);
            if (!window)
                return make_error(std::string(window_not_found_prefix) + text);
            return restorePlacement(*window, PlacementFlags {*flags});
        });
        if (!restored)
            return make_error("the shell is shutting down");
        if (!*restored)
            return std::unexpected(restored->error());
        return nlohmann::json(nullptr);
    }
    return std::nullopt;
}

}  // namespace qf
