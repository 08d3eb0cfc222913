/*
 * Checks that window placements survive the way through a JSON file and back onto a window. The
 * first tests give text straight to read_placements and write_placements; the next put records in
 * a service's cache, restore a FakeWindow and compare the ordered requests it logged. RunningShell
 * then builds a whole app over a fake platform: a state file has to be written before start()
 * reads it, events go through the app, and on_exit writes the cache to disk.
 */
#include "fake_platform.h"
#include "fake_window.h"
#include "services/window_state_service.h"
#include "toolkit/app.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>

namespace qf {
namespace {

using testing::FakeWindow;

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder()
    {
        // Set only while a test is running, so a TempFolder has to be made inside a test or as a
        // fixture member. Names of parameterised tests contain '/', which would otherwise add
        // folder levels to the path.
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_path = std::filesystem::temp_directory_path() / ("qf-window-state-" + name);
        // A run that was cut short never reached the destructor, so its leftovers are cleared
        // first.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Keys stand in the order the writer emits them, with no newline at the end. Tests cut pieces out
// of this text by exact match, so a change in spacing or values also has to be made in their
// search strings.
constexpr std::string_view example_file = R"({
  "main": {
    "width": 1280,
    "height": 840,
    "x": 160,
    "y": 90,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Only four fields are set, so the other six values in the text come from the defaults of
// PlacementRecord: visible and decorated true, the rest false or zero.
TEST(WindowStateFile, writes_the_documented_layout_byte_for_byte)
{
    PlacementRecord record;
    record.width = 1280;
    record.height = 840;
    record.x = 160;
    record.y = 90;
    EXPECT_EQ(write_placements({ { "main", record } }), example_file);
    EXPECT_EQ(write_placements({}), "{}");
}

TEST(WindowStateFile, reads_back_what_it_writes_and_skips_extra_members)
{
    auto entries = read_placements(example_file);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].first, "main");
    EXPECT_EQ((*entries)[0].second.width, 1280u);
    EXPECT_EQ((*entries)[0].second.y, 90);

    std::string with_extra(example_file);
    // The nested x has to be skipped along with its parent: taken for a member of the entry, it
    // would be a second x, and a repeated member makes the file unusable.
    with_extra.replace(with_extra.find("\"fullscreen\""), 0, "\"colour\": {\"deep\": [1, 2, {\"x\": 3}]},\n    ");
    auto extra = read_placements(with_extra);
    ASSERT_TRUE(extra);
    EXPECT_EQ(write_placements(*extra), example_file);
}

struct MalformedCase {
    char const* name;
    std::string from;
    std::string to;
};

class WindowStateMalformed : public ::testing::TestWithParam<MalformedCase> { };

TEST_P(WindowStateMalformed, makes_the_whole_file_unusable)
{
    std::string text(example_file);
    auto const& c = GetParam();
    auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(read_placements(text)) << c.name;
}

// 4294967296 is one above the largest unsigned 32-bit value and 2147483648 one above the largest
// signed one. By contrast 4e9 and 840.0 would fit as values and are refused for the way they are
// written.
INSTANTIATE_TEST_SUITE_P(Reader, WindowStateMalformed,
    ::testing::Values(MalformedCase { "missing_fullscreen", ",\n    \"fullscreen\": false", "" },
        MalformedCase { "duplicate_member", "\"x\": 160,", "\"x\": 160,\n    \"x\": 161," },
        MalformedCase { "negative_width", "\"width\": 1280", "\"width\": -1" },
        MalformedCase { "width_of_2_to_the_32", "\"width\": 1280", "\"width\": 4294967296" },
        MalformedCase { "x_beyond_int32", "\"x\": 160", "\"x\": 2147483648" },
        MalformedCase { "fractional_number", "\"height\": 840", "\"height\": 840.0" },
        MalformedCase { "exponent_form", "\"width\": 1280", "\"width\": 4e9" },
        MalformedCase { "flag_as_number", "\"visible\": true", "\"visible\": 1" },
        MalformedCase { "number_as_string", "\"y\": 90", "\"y\": \"90\"" },
        MalformedCase { "trailing_garbage", "  }\n}", "  }\n}x" },
        MalformedCase { "duplicate_label", "{\n  \"main\"", "{\n  \"main\": {}, \"main\"" },
        MalformedCase { "entry_not_an_object", "\"main\": {", "\"main\": [], \"other\": {" },
        MalformedCase { "top_level_array", "{\n  \"main\": {", "[{\n  \"main\": {" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST(WindowStateFile, survives_hostile_input)
{
    // Reading that many open brackets by recursion without a depth limit could exhaust the stack;
    // the reader has to return a failure instead.
    EXPECT_FALSE(read_placements(std::string(200000, '[')));
    EXPECT_FALSE(read_placements("\xff\xfe\x00garbage"));
    EXPECT_FALSE(read_placements(""));
    auto empty = read_placements("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A service on its own, with its folder in a per-test temporary directory.
struct ServiceFixture : ::testing::Test {
    TempFolder folder;
    WindowStateService service { [this]() -> Result<std::filesystem::path> { return folder.path(); } };
};

PlacementRecord record(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, bool maximized = false,
    std::int32_t prev_x = 0, std::int32_t prev_y = 0)
{
    PlacementRecord r;
    r.width = w;
    r.height = h;
    r.x = x;
    r.y = y;
    r.maximized = maximized;
    r.prev_x = prev_x;
    r.prev_y = prev_y;
    return r;
}

using WindowStateRestore = ServiceFixture;

// The fresh folder holds no file, so there is nothing to apply and the window gets only show and
// focus. Its current state is stored instead, size and position included, even though it is
// maximized.
TEST_F(WindowStateRestore, first_start_records_the_current_placement_and_shows)
{
    service.load_placements();
    FakeWindow window("main");
    window.maximized = true;
    window.size = { 1920, 1040 };
    window.position = { 0, 40 };
    ASSERT_TRUE(service.restore_placement(window, { PlacementFlags::all }));
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "focus" }));
    auto* r = service.cache().find("main");
    ASSERT_TRUE(r);
    // Recorded before the window was first shown; the capture at close sees it visible.
    auto want = record(1920, 1040, 0, 40, true);
    want.visible = false;
    EXPECT_EQ(*r, want);
}

// A record equal to PlacementRecord {} is not applied, so no move or size is requested. The
// window's own 1000x700 takes its place in the cache.
TEST_F(WindowStateRestore, a_default_record_counts_as_none)
{
    service.cache().put("main", PlacementRecord {});
    FakeWindow window("main");
    window.size = { 1000, 700 };
    ASSERT_TRUE(service.restore_placement(window, { PlacementFlags::all }));
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "focus" }));
    EXPECT_EQ(service.cache().find("main")->width, 1000u);
}

struct RestoreCase {
    char const* name;
    PlacementRecord saved;
    std::vector<Monitor> monitors;
    std::vector<std::string> want;
};

class WindowStateRestoreTable : public ::testing::TestWithParam<RestoreCase> { };

TEST_P(WindowStateRestoreTable, applies_the_saved_placement)
{
    auto const& c = GetParam();
    WindowStateService service([]() -> Result<std::filesystem::path> { return make_error("unused"); });
    service.cache().put("main", c.saved);
    FakeWindow window("main");
    window.monitor_list = c.monitors;
    ASSERT_TRUE(service.restore_placement(window, { PlacementFlags::all }));
    EXPECT_EQ(window.requests, c.want);
}

// The two monitors stand side by side: the left one covers x from 0 to 1919, the right one from
// 1920 to 4479.
Monitor const left_monitor { { 0, 0 }, { 1920, 1080 }, 1.0 };
Monitor const right_monitor { { 1920, 0 }, { 2560, 1440 }, 1.0 };

PlacementRecord fullscreen(PlacementRecord r)
{
    r.fullscreen = true;
    return r;
}

// The position is requested once for each monitor that holds a corner of the window. At x 1800 and
// 800 wide the corners are at 1800 and 2600, one on each monitor, hence two moves; at x 5000 none
// fits and no move is made. A 100x100 window at -100,1079 has its top right corner at 0,1079, just
// inside, while y 1080 is outside. A maximized record moves to prev_x, prev_y, and maximize comes
// after move and size.
INSTANTIATE_TEST_SUITE_P(Restore, WindowStateRestoreTable,
    ::testing::Values(RestoreCase { "normal_on_one_monitor", record(1280, 840, 160, 90), { left_monitor },
                          { "decorated 1", "move 160,90", "size 1280x840", "fullscreen 0", "show", "focus" } },
        RestoreCase { "on_a_disconnected_monitor_keeps_the_system_position", record(800, 600, 5000, 100),
            { left_monitor, right_monitor }, { "decorated 1", "size 800x600", "fullscreen 0", "show", "focus" } },
        RestoreCase { "across_two_monitors_moves_once_per_monitor", record(800, 600, 1800, 100),
            { left_monitor, right_monitor },
            { "decorated 1", "move 1800,100", "move 1800,100", "size 800x600", "fullscreen 0", "show", "focus" } },
        RestoreCase { "maximized_goes_to_its_earlier_normal_position", record(1280, 840, 0, 0, true, 200, 120),
            { left_monitor },
            { "decorated 1", "move 200,120", "size 1280x840", "maximize", "fullscreen 0", "show", "focus" } },
        RestoreCase { "one_corner_on_a_monitor_is_enough", record(100, 100, -100, 1079), { left_monitor },
            { "decorated 1", "move -100,1079", "size 100x100", "fullscreen 0", "show", "focus" } },
        RestoreCase { "bottom_edge_is_exclusive", record(100, 100, -100, 1080), { left_monitor },
            { "decorated 1", "size 100x100", "fullscreen 0", "show", "focus" } },
        // A window system refuses an empty window; the created size stays and the rest applies.
        RestoreCase { "zero_width_keeps_the_created_size_and_still_maximizes", record(0, 840, 0, 0, true, 200, 120),
            { left_monitor }, { "decorated 1", "move 200,120", "maximize", "fullscreen 0", "show", "focus" } },
        RestoreCase { "zero_height_still_goes_full_screen", fullscreen(record(1280, 0, 160, 90)), { left_monitor },
            { "decorated 1", "move 160,90", "fullscreen 1", "show", "focus" } },
        RestoreCase { "a_size_beyond_any_window_system_is_capped", record(4000000000u, 4294967295u, 10, 20),
            { left_monitor }, { "decorated 1", "move 10,20", "size 32767x32767", "fullscreen 0", "show", "focus" } }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

struct CaptureCase {
    char const* name;
    bool maximized;
    bool minimized;
    Size size;
    PlacementRecord want;
};

class WindowStateCapture : public ::testing::TestWithParam<CaptureCase> { };

TEST_P(WindowStateCapture, keeps_the_normal_placement)
{
    auto const& c = GetParam();
    FakeWindow window("main");
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    window.size = c.size;
    window.position = { 50, 60 };
    PlacementRecord r = record(1280, 840, 160, 90, false, 7, 8);
    ASSERT_TRUE(capture_placement(window, r, { PlacementFlags::all }));
    // The fake window was not shown, so the capture has replaced the default true. Setting it back
    // lets the rest be compared with plain record() values.
    EXPECT_EQ(r.visible, false);
    r.visible = true;
    EXPECT_EQ(r, c.want);
}

// A maximized or minimized window leaves size and position alone. With 0x700 the size is kept as a
// pair, so the height stays 840, while the position still becomes 50,60. prev_x and prev_y stay
// 7,8 throughout: capturing doesn't shift the old position, as a move event does.
INSTANTIATE_TEST_SUITE_P(Capture, WindowStateCapture,
    ::testing::Values(CaptureCase { "normal", false, false, { 1000, 700 }, record(1000, 700, 50, 60, false, 7, 8) },
        CaptureCase {
            "maximized_keeps_size_and_position", true, false, { 1920, 1040 }, record(1280, 840, 160, 90, true, 7, 8) },
        CaptureCase {
            "minimized_keeps_size_and_position", false, true, { 0, 0 }, record(1280, 840, 160, 90, false, 7, 8) },
        CaptureCase { "zero_width_is_never_stored", false, false, { 0, 700 }, record(1280, 840, 50, 60, false, 7, 8) }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST_F(WindowStateRestore, a_failed_query_ends_the_restore_before_anything_is_stored)
{
    FakeWindow window("main");
    window.fail_with = "gone";
    auto result = service.restore_placement(window, { PlacementFlags::all });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "gone");
    EXPECT_FALSE(service.cache().find("main"));
}

// The service inside a running shell over the fake platform: windows come from the app, and their
// events reach the service the way a backend delivers them.
struct RunningShell : ::testing::Test {
    // Members are destroyed in reverse order, so the app goes before the platform record it was
    // given and before the folder its service asks for.
    TempFolder folder;
    WindowStateService* service { nullptr };
    testing::FakePlatform::Record platform_record;
    testing::FakePlatform* platform { nullptr };
    std::unique_ptr<App> app;

    // Has to be called before start(), which reads the file. The stream is a temporary, so the
    // file is flushed and closed when the statement ends.
    void write_state(std::string_view text)
    {
        std::ofstream(folder.path() / window_state_file_name, std::ios::binary) << text;
    }

    // Builds the shell: the service starts and reads the state file.
    void start()
    {
        auto owned = std::make_unique<testing::FakePlatform>(platform_record);
        platform = owned.get();
        auto window_state
            = std::make_unique<WindowStateService>([this]() -> Result<std::filesystem::path> { return folder.path(); });
        service = window_state.get();
        Builder builder(std::move(owned));
        builder.register_service(std::move(window_state));
        auto built = builder.build(Bundle {}, { "quillfen" });
        ASSERT_TRUE(built);
        app = std::move(*built);
    }

    // A window created by the shell, restored by the service as it is created.
    FakeWindow& open_window(Visibility visibility = Visibility::Hidden)
    {
        WindowOptions options;
        options.label = "main";
        options.visibility = visibility;
        auto created = app->create_window(options);
        EXPECT_TRUE(created);
        return *platform_record.windows.back();
    }

    void deliver(Window& window, WindowEvent const& event) { app->window_event(window, event); }

    // Needs a record for main in the cache, from the file, a put or an opened window, as the
    // pointer isn't checked.
    PlacementRecord const& saved() { return *service->cache().find("main"); }

    // Runs a command the way the bridge does, on another thread, while this thread is the loop.
    Result<nlohmann::json> command(std::string_view name, nlohmann::json args)
    {
        url::Url const& page = *page_url;
        auto future = std::async(std::launch::async, [&] {
            CommandContext context { *app, "main", page, {} };
            return *service->call(name, args, context);
        });
        // Draining keeps this thread working as the loop. Just blocking on the future would hang
        // with a command that hands work to the loop and waits for its result.
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            platform->drain();
        return future.get();
    }

    std::optional<url::Url> page_url = url::Url::parse("https://quillfen.pro/");
};

// The record is maximized, so the move goes to prev_x, prev_y, which are 0,0 in the file, and not
// to 160,90. The zero width leaves out the size request.
TEST_F(RunningShell, a_zero_size_record_restores_the_window_maximized)
{
    auto saved_text = std::string(example_file);
    saved_text.replace(saved_text.find("\"width\": 1280"), 13, "\"width\": 0");
    saved_text.replace(saved_text.find("\"maximized\": false"), 18, "\"maximized\": true");
    write_state(saved_text);
    start();
    FakeWindow& window = open_window();
    // Placed at its earlier normal position, left at its created size, maximized and shown.
    EXPECT_EQ(window.requests,
        (std::vector<std::string> { "decorated 1", "move 0,0", "maximize", "fullscreen 0", "show", "focus" }));
    EXPECT_TRUE(window.maximized);
    EXPECT_TRUE(window.visible);
}

TEST_F(RunningShell, a_width_beyond_int32_in_the_file_restores_a_capped_size)
{
    auto saved_text = std::string(example_file);
    saved_text.replace(saved_text.find("\"width\": 1280"), 13, "\"width\": 4000000000");
    write_state(saved_text);
    start();
    // 4000000000 is above the signed 32-bit limit of 2147483647 but within the unsigned one, so
    // the reader accepts it and the record keeps it. The cap applies when the window is sized, and
    // the height of 840 is untouched.
    EXPECT_EQ(saved().width, 4000000000u);
    FakeWindow& window = open_window();
    EXPECT_EQ(window.size, (Size { max_restored_extent, 840 }));
}

TEST_F(RunningShell, moves_made_by_a_restore_are_not_recorded)
{
    start();
    FakeWindow& window = open_window();
    service->cache().put("main", record(1280, 840, 160, 90));
    // Plays a window system that reports requests back while the restore is still running. If the
    // service followed these events, 999,999 and 1x1 would overwrite the very record being
    // applied.
    window.on_request = [&](std::string const& what) {
        if (what.starts_with("move"))
            deliver(window, WindowMoved { { 999, 999 } });
        if (what.starts_with("size"))
            deliver(window, WindowResized { { 1, 1 } });
    };
    ASSERT_TRUE(service->restore_placement(window, { PlacementFlags::all }));
    EXPECT_EQ(saved(), record(1280, 840, 160, 90));

    // Once the restore is over, the user's own moves and resizes are followed.
    window.on_request = nullptr;
    deliver(window, WindowMoved { { 300, 200 } });
    deliver(window, WindowResized { { 0, 700 } });
    // The move shifts 160,90 into prev_x, prev_y before storing 300,200. The resize event is
    // stored as reported, zero width included, whereas capture_placement keeps the old size in
    // that case.
    EXPECT_EQ(saved(), record(0, 700, 300, 200, false, 160, 90));
}

TEST_F(RunningShell, handlers_skip_minimized_and_maximized_windows)
{
    start();
    FakeWindow& window = open_window();
    service->cache().put("main", record(1280, 840, 160, 90));
    // Both events are dropped while the window is minimized. Had the move been taken, prev_x would
    // end as -32000 after the last move below.
    window.minimized = true;
    deliver(window, WindowMoved { { -32000, -32000 } });
    deliver(window, WindowResized { { 160, 28 } });
    window.minimized = false;
    window.maximized = true;
    deliver(window, WindowResized { { 1920, 1040 } });
    // A maximized window's move still shifts the earlier position into prev_x/prev_y.
    deliver(window, WindowMoved { { 0, 0 } });
    // 1280x840 survived both resizes, and the maximized flag is still false because these events
    // don't update it.
    EXPECT_EQ(saved(), record(1280, 840, 0, 0, false, 160, 90));
}

TEST_F(RunningShell, close_then_exit_writes_what_the_close_captured)
{
    start();
    FakeWindow& window = open_window(Visibility::Shown);
    // Set directly on the fake, with no event sent, so the values reach the record through the
    // capture on WindowCloseRequested. Without a move event prev_x and prev_y also stay 0, as in
    // example_file.
    window.size = { 1280, 840 };
    window.position = { 160, 90 };
    deliver(window, WindowCloseRequested {});
    // Changed after the capture: if destroying the window or exiting read the size again, 1x1
    // would end up in the file.
    window.size = { 1, 1 };
    deliver(window, WindowDestroyed {});
    service->on_exit(*app);
    EXPECT_EQ(read_text(folder.path() / window_state_file_name), example_file);
    // Nothing but the file is left in the folder: the temporary file was renamed over it.
    auto const entries = std::distance(std::filesystem::directory_iterator(folder.path()), {});
    EXPECT_EQ(entries, 1);
}

TEST_F(RunningShell, an_unusable_file_starts_on_defaults_and_is_replaced)
{
    write_state(std::string(example_file).replace(std::string(example_file).find(",\n    \"fullscreen\""), 24, ""));
    start();
    // A file that fails to parse doesn't stop the start; it leaves the cache empty. Opening a
    // window stores a new record, and the exit then writes a readable file over the old one.
    EXPECT_TRUE(service->cache().entries().empty());
    open_window();
    service->on_exit(*app);
    EXPECT_TRUE(read_placements(read_text(folder.path() / window_state_file_name)));
}

TEST_F(RunningShell, commands_check_flags_and_labels)
{
    start();
    open_window();

    // 64 is bit 6, outside the accepted flags. The check comes before the save, so no file
    // appears.
    auto bad_flags = command("save_window_state", { { "flags", 64 } });
    ASSERT_FALSE(bad_flags);
    EXPECT_EQ(bad_flags.error().message, "Invalid state flags bits: 64");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / window_state_file_name));

    auto negative = command("save_window_state", { { "flags", -1 } });
    ASSERT_FALSE(negative);

    auto missing = command("restore_state", { { "label", "settings" } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Couldn't find window with label: settings");

    auto name = command("filename", nlohmann::json::object());
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, ".window-state.json");

    // Flags may be left out. Given as a number they are combined bits: 3 below is 1 and 2
    // together.
    ASSERT_TRUE(command("save_window_state", nlohmann::json::object()));
    EXPECT_TRUE(read_placements(read_text(folder.path() / window_state_file_name)));
    ASSERT_TRUE(command("restore_state", { { "label", "main" }, { "flags", 3 } }));
}

TEST_F(RunningShell, a_save_that_cannot_write_reports_and_keeps_the_old_file)
{
    start();
    // A folder under the file's name blocks the final replacement. It is made after start(), so
    // loading doesn't meet it.
    std::filesystem::create_directories(folder.path() / window_state_file_name);
    auto saved = service->save_placements(*app, { PlacementFlags::all });
    ASSERT_FALSE(saved);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / window_state_file_name));
}

} // namespace
} // namespace qf
