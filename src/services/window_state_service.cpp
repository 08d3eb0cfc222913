/*
 * Remembers the position, size and state of each window by label and brings them back. On start
 * the state file fills m_cache; a created window is restored from it, move, resize and close
 * events keep its record current, and a save captures the live windows before writing all records.
 * While a restore runs, m_restoring mutes move and resize events so that the restore's own changes
 * are not recorded. The save and restore commands check their arguments first and then run the
 * work on the main thread, where the cache and the windows belong.
 */
#include "services/window_state_service.h"

#include "toolkit/app.h"
#include "toolkit/atomic_file.h"
#include "toolkit/platform/window.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace qf {

namespace {

constexpr PlacementFlags all_flags { PlacementFlags::all };
// A real state file is a few hundred bytes; anything this large is not one of ours.
constexpr std::uintmax_t max_state_file_size = 1024 * 1024;

// The right and bottom edges are exclusive: on a monitor at 0 with width 1920, 1919 is inside and
// 1920 is not. The sums are 64-bit so that an edge cannot overflow.
bool corner_on_monitor(std::int32_t cx, std::int32_t cy, Monitor const& m)
{
    auto const right = static_cast<std::int64_t>(m.position.x) + m.size.width;
    auto const bottom = static_cast<std::int64_t>(m.position.y) + m.size.height;
    return cx >= m.position.x && cx < right && cy >= m.position.y && cy < bottom;
}

// The corners of the saved rectangle, in 32-bit arithmetic as the file's fields are.
bool rectangle_touches(PlacementRecord const& r, Monitor const& m)
{
    // Adding as unsigned makes an oversized sum wrap, where signed overflow would be undefined.
    // Negative positions still work: -100 plus 800 wraps round to 700.
    auto const right = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.x) + r.width);
    auto const bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.y) + r.height);
    return corner_on_monitor(r.x, r.y, m) || corner_on_monitor(right, r.y, m) || corner_on_monitor(r.x, bottom, m)
        || corner_on_monitor(right, bottom, m);
}

// Applies the selected parts in a fixed order, with showing and focusing last so that the window
// appears already placed. The first failure ends the sequence and leaves the earlier steps in
// effect.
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
        // Maximizing moves the window, so for a maximized record x and y may hold the maximized
        // corner; the position from before that move is in prev_x and prev_y.
        Position const target = r.maximized ? Position { r.prev_x, r.prev_y } : Position { r.x, r.y };
        // Once per monitor the rectangle touches; none touched leaves the system's placement.
        for (auto const& monitor : *monitors) {
            if (!rectangle_touches(r, monitor))
                continue;
            if (auto done = window.set_outer_position(target); !done)
                return done;
        }
    }
    // A record without a usable size skips only this step.
    if (auto const size = restored_size(r); size && flags.has(PlacementFlags::size)) {
        if (auto done = window.set_inner_size(*size); !done)
            return done;
    }
    // Works in one direction: a false value does not undo a maximized window. Visibility below is
    // treated alike, whereas decorations and fullscreen are set either way.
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

Result<PlacementFlags> flags_argument(nlohmann::json const& args)
{
    // On a value that is not an object, find returns end(), so such arguments count as having no
    // flags and select everything.
    auto it = args.find(std::string(window_state_flags_argument));
    if (it == args.end() || it->is_null())
        return all_flags;
    // is_number_integer covers signed and unsigned values, so the sign is tested only on signed
    // ones. Both -1 and 1.5 stop here.
    if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
        return make_error("invalid args: `flags` must be a non-negative integer");
    // Checked at 64 bits before narrowing; otherwise 4294967297 would turn into 1 and pass. As
    // examples, 5 selects size and maximized, and 64 is refused.
    auto value = it->get<std::uint64_t>();
    if (!PlacementFlags::is_valid(value))
        return make_error(std::string(invalid_flags_prefix) + std::to_string(value));
    return PlacementFlags { static_cast<std::uint32_t>(value) };
}

// Copies one answer of the window into a field of the record, or passes its error on.
template <class T> Result<void> take(Result<T> answer, T& field)
{
    if (!answer)
        return std::unexpected(answer.error());
    field = *answer;
    return {};
}

// Marks a restore in progress for as long as it lives.
class RestoringScope {
public:
    // Remembers the former value, so when scopes nest the inner one puts back true and only the
    // outermost ends the muting.
    explicit RestoringScope(bool& flag)
        : m_flag(flag)
        , m_was(std::exchange(flag, true))
    {
    }
    ~RestoringScope() { m_flag = m_was; }
    RestoringScope(RestoringScope const&) = delete;
    RestoringScope& operator=(RestoringScope const&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

} // namespace

// Reads the selected parts of the window into r and leaves the others as they were. With
// CapturedGeometry::Normal, a maximized or minimized window keeps the size and position already in
// r, so they still describe its normal state. A failing query returns at once, with the fields
// read before it already updated.
Result<void> capture_placement(Window& window, PlacementRecord& r, PlacementFlags flags, CapturedGeometry geometry)
{
    bool const geometry_selected = flags.has(PlacementFlags::position) || flags.has(PlacementFlags::size);
    bool const normal_only = geometry == CapturedGeometry::Normal && geometry_selected;
    bool maximized = false;
    bool minimized = false;
    // The maximized state is also needed to judge the geometry, so it may be queried without being
    // selected. It goes into a local first, and r changes only if the flag asks for it.
    if (flags.has(PlacementFlags::maximized) || normal_only) {
        if (auto done = take(window.is_maximized(), maximized); !done)
            return done;
    }
    if (normal_only) {
        if (auto done = take(window.is_minimized(), minimized); !done)
            return done;
    }
    if (flags.has(PlacementFlags::maximized))
        r.maximized = maximized;
    if (flags.has(PlacementFlags::fullscreen)) {
        if (auto done = take(window.is_fullscreen(), r.fullscreen); !done)
            return done;
    }
    if (flags.has(PlacementFlags::decorations)) {
        if (auto done = take(window.is_decorated(), r.decorated); !done)
            return done;
    }
    if (flags.has(PlacementFlags::visible)) {
        if (auto done = take(window.is_visible(), r.visible); !done)
            return done;
    }
    // With Normal, a maximized window gives false here and its recorded 800 by 600 stays; with
    // Current this is always true.
    bool const take_geometry = !normal_only || (!maximized && !minimized);
    if (flags.has(PlacementFlags::size) && take_geometry) {
        Size size;
        if (auto done = take(window.inner_size(), size); !done)
            return done;
        // An empty size is dropped, keeping the last usable one.
        if (size.width > 0 && size.height > 0) {
            r.width = size.width;
            r.height = size.height;
        }
    }
    if (flags.has(PlacementFlags::position) && take_geometry) {
        Position position;
        if (auto done = take(window.outer_position(), position); !done)
            return done;
        // prev_x and prev_y are left alone; among the window's updates, only a move event shifts
        // them.
        r.x = position.x;
        r.y = position.y;
    }
    return {};
}

WindowStateService::WindowStateService(StateFolderResolver resolver)
    : m_resolve_folder(std::move(resolver))
{
}

Result<void> WindowStateService::start(App&)
{
    // Loading reports nothing back, so the service starts even without a usable file.
    load_placements();
    return {};
}

// Every early return leaves the cache as it was; the entries are replaced only once the whole text
// has been accepted.
void WindowStateService::load_placements()
{
    auto folder = m_resolve_folder();
    if (!folder)
        return;
    auto const path = *folder / window_state_file_name;
    std::error_code error;
    // With an error code passed in, a missing file simply gives false and nothing is thrown.
    if (!std::filesystem::is_regular_file(path, error))
        return;
    // Measured before reading, so an oversized file is never pulled into memory.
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
    m_cache.entries() = std::move(*entries);
}

// A known window gets its saved record applied. An unknown one, or one whose record is still the
// default, has its present state captured as its first record.
Result<void> WindowStateService::restore_placement(Window& window, PlacementFlags flags)
{
    RestoringScope restoring(m_restoring);
    // apply works from a copy, so a change to the cache during the window calls can neither alter
    // nor move the record it is reading.
    if (auto const* cached = m_cache.find(window.label()); cached && !is_default(*cached))
        return apply(window, PlacementRecord { *cached }, flags);
    PlacementRecord current;
    // Current takes the geometry even from a maximized window, as there is no earlier record to
    // keep. Parts not selected stay at their defaults.
    if (auto captured = capture_placement(window, current, flags, CapturedGeometry::Current); !captured)
        return captured;
    m_cache.put(window.label(), current);
    // Without a saved record the window is shown whatever visibility was captured, so one created
    // hidden still appears.
    if (flags.has(PlacementFlags::visible)) {
        if (auto done = window.show(); !done)
            return done;
        if (auto done = window.set_focus(); !done)
            return done;
    }
    return {};
}

// The flags limit which fields are refreshed, not what is written: the file receives every record
// in full.
Result<void> WindowStateService::save_placements(App& app, PlacementFlags flags)
{
    auto folder = m_resolve_folder();
    if (!folder)
        return std::unexpected(folder.error());
    for (auto& [label, record] : m_cache.entries()) {
        // A window that no longer exists keeps its last record, so its placement survives to the
        // next run.
        Window* window = app.window(label);
        if (!window)
            continue;
        // A failed capture ends the save before the file is written.
        if (auto captured = capture_placement(*window, record, flags); !captured)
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
    // A failed restore is ignored so that it does not disturb the window's creation.
    ignore_failure(restore_placement(window, all_flags));
    // The event handler updates only existing records, so one must exist even if the capture
    // failed. A default record still counts as unsaved in a later restore.
    if (!m_cache.find(window.label()))
        m_cache.put(window.label(), PlacementRecord {});
}

void WindowStateService::on_window_event(App&, Window& window, WindowEvent const& event)
{
    // A failed query counts as neither minimized nor maximized.
    auto const is = [](Result<bool> answer) { return answer && *answer; };
    if (auto const* moved = std::get_if<WindowMoved>(&event)) {
        // Maximized windows are not excluded here, unlike for resizing, because the move caused by
        // maximizing is what fills prev_x and prev_y.
        if (m_restoring || is(window.is_minimized()))
            return;
        if (auto* r = m_cache.find(window.label())) {
            // The old position must be shifted before it is overwritten. If a window at 200, 150
            // is maximized to 0, 0, the record ends with x and y at 0 and prev at 200, 150, which
            // apply then uses.
            r->prev_x = r->x;
            r->prev_y = r->y;
            r->x = moved->position.x;
            r->y = moved->position.y;
        }
    } else if (auto const* resized = std::get_if<WindowResized>(&event)) {
        // Skipping the maximized size keeps width and height at the size the window had before.
        if (m_restoring || is(window.is_minimized()) || is(window.is_maximized()))
            return;
        if (auto* r = m_cache.find(window.label())) {
            r->width = resized->size.width;
            r->height = resized->size.height;
        }
    } else if (std::holds_alternative<WindowCloseRequested>(event)) {
        // The window can still be queried at this point; once it is gone, a save can only reuse
        // this record.
        if (auto* r = m_cache.find(window.label()))
            ignore_failure(capture_placement(window, *r, all_flags));
    }
}

void WindowStateService::on_exit(App& app)
{
    ignore_failure(save_placements(app, all_flags));
}

std::optional<Result<nlohmann::json>> WindowStateService::call(
    std::string_view command, nlohmann::json const& args, CommandContext const& context)
{
    // Needs neither cache nor window, so it is answered without going to the main thread.
    if (command == window_state_filename_command)
        return nlohmann::json(std::string(window_state_file_name));
    if (command == window_state_save_command) {
        auto flags = flags_argument(args);
        if (!flags)
            return std::unexpected(flags.error());
        // The service lives on the main thread; this worker waits for it there, holding nothing.
        auto saved = context.app.run_on_main([&] { return save_placements(context.app, *flags); });
        // There are two results: the outer one tells whether the main thread ran the work, the
        // inner one is the outcome of the save itself.
        if (!saved)
            return make_error("the shell is shutting down");
        if (!*saved)
            return std::unexpected(saved->error());
        return nlohmann::json(nullptr);
    }
    if (command == window_state_restore_command) {
        auto flags = flags_argument(args);
        if (!flags)
            return std::unexpected(flags.error());
        auto label = args.find(std::string(window_state_label_argument));
        if (label == args.end() || !label->is_string())
            return make_error("invalid args: `label` must be a string");
        auto text = label->get<std::string>();
        auto restored = context.app.run_on_main([&]() -> Result<void> {
            // Looked up inside the main-thread call, so the pointer is obtained and used on the
            // thread that owns the window.
            Window* window = context.app.window(text);
            if (!window)
                return make_error(std::string(window_not_found_prefix) + text);
            return restore_placement(*window, *flags);
        });
        if (!restored)
            return make_error("the shell is shutting down");
        if (!*restored)
            return std::unexpected(restored->error());
        return nlohmann::json(nullptr);
    }
    // An empty optional means the command is not one of this service's, which differs from a
    // command that failed.
    return std::nullopt;
}

} // namespace qf
