/*
 * Builds the app on a FakePlatform and checks the order of start-up: services start one by one,
 * then the window system connects, and the setup step runs later, inside run(). The fixture owns
 * the platform's record and the log, which the fakes fill and the tests read afterwards. Failures
 * are injected at each stage to see what still ran before it. The last test covers fatal_stop in a
 * process of its own.
 */
#include "fake_platform.h"
#include "main/fatal.h"
#include "main/main_window_label.h"
#include "main/services.h"
#include "main/setup_step.h"
#include "services/opener_service.h"
#include "toolkit/app.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace qf {
namespace {

using testing::FakePlatform;

// A service that records, into a shared log, when it starts and whether the window system was
// already connected at that moment.
class RecordingService final : public Service {
public:
    // Keeps references to the log and the record, so both must outlive the service; the fixture's
    // members do.
    RecordingService(
        std::string name, std::vector<std::string>& log, FakePlatform::Record const& platform, bool fail = false)
        : m_name(std::move(name))
        , m_log(log)
        , m_platform(platform)
        , m_fail(fail)
    {
    }
    std::string_view name() const override { return m_name; }
    Result<void> start(App&) override
    {
        // The suffix appears only when the window system was connected first, so a bare name in
        // the log also proves that the start came before it.
        m_log.push_back(m_name + (m_platform.initialised ? " after init" : ""));
        // The name is logged before this, so a service that fails still shows up in the log.
        if (m_fail)
            return make_error(m_name + " cannot start");
        return {};
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    FakePlatform::Record const& m_platform;
    bool m_fail;
};

class BuilderTest : public ::testing::Test {
protected:
    // Removing a folder that was never created is not an error, so tests that write nothing need
    // no special case.
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    ServiceBackends backends()
    {
        // Only the folder matters here; the other system parts stay empty, as no command runs.
        ServiceBackends result;
        // Captures the fixture, which outlives the app because each test holds its app as a local.
        result.state_folder = [this]() -> Result<std::filesystem::path> { return m_folder; };
        return result;
    }

    // Shared with the platform, which the builder takes over: tests set failures here before the
    // build and read the outcome here after it.
    FakePlatform::Record record;
    std::vector<std::string> log;
    // The test's name is part of the path, so tests of this fixture do not share state.
    std::filesystem::path m_folder = std::filesystem::temp_directory_path()
        / ("qf-builder-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

std::vector<std::string> names_of(App& app)
{
    std::vector<std::string> names;
    for (auto const& service : app.services())
        names.emplace_back(service->name());
    return names;
}

TEST_F(BuilderTest, the_shell_registers_its_five_services_in_start_order)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    auto const services = register_services(builder, backends());
    auto app = builder.build(Bundle {}, {});
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ(names_of(**app),
        (std::vector<std::string> { "single-instance", "opener", "window-state", "deep-link", "notification" }));
    // Compares addresses: the pointers handed back at registration must be the very objects the
    // app finds by name, as the setup step works through them.
    EXPECT_EQ(static_cast<Service*>(services.opener), (*app)->service("opener"));
    EXPECT_EQ(static_cast<Service*>(services.deep_link), (*app)->service("deep-link"));
}

TEST_F(BuilderTest, services_start_in_registration_order_before_the_window_system)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    // Deliberately not alphabetical, so that sorting by name would be noticed.
    for (auto name : { "b", "a", "c" })
        builder.register_service(std::make_unique<RecordingService>(name, log, record));
    auto app = builder.build(Bundle {}, {});
    ASSERT_TRUE(app);
    EXPECT_EQ(log, (std::vector<std::string> { "b", "a", "c" }));
    EXPECT_TRUE(record.initialised);
}

TEST_F(BuilderTest, a_failing_start_stops_the_build_before_later_services_and_the_display)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    builder.register_service(std::make_unique<RecordingService>("first", log, record));
    builder.register_service(std::make_unique<RecordingService>("second", log, record, /*fail=*/true));
    builder.register_service(std::make_unique<RecordingService>("third", log, record));
    auto app = builder.build(Bundle {}, {});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "second cannot start");
    // "second" did start and fail; "third" is absent because the build stopped there.
    EXPECT_EQ(log, (std::vector<std::string> { "first", "second" }));
    EXPECT_FALSE(record.initialised);
}

TEST_F(BuilderTest, no_display_is_a_build_error)
{
    record.fail_init = true;
    Builder builder(std::make_unique<FakePlatform>(record));
    builder.register_service(std::make_unique<RecordingService>("only", log, record));
    auto app = builder.build(Bundle {}, {});
    ASSERT_FALSE(app);
    // The service has already started when connecting fails, since the display comes last.
    EXPECT_EQ(log, std::vector<std::string> { "only" });
}

TEST_F(BuilderTest, a_name_registered_twice_is_refused)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    builder.register_service(std::make_unique<RecordingService>("same", log, record));
    builder.register_service(std::make_unique<RecordingService>("same", log, record));
    // Registering returns nothing to check here, so the clash surfaces at build, before even the
    // first of the two has started.
    EXPECT_FALSE(builder.build(Bundle {}, {}));
    EXPECT_TRUE(log.empty());
}

TEST_F(BuilderTest, the_setup_step_opens_the_main_window_on_the_splash_page)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    auto const services = register_services(builder, backends());
    ASSERT_TRUE(services.opener && services.deep_link);
    // Captured by value, because the step is stored and called later; the pointers in it stay good
    // while the app owns the services.
    builder.setup([services](App& app) { return setup_step(app, services); });
    auto app = builder.build(Bundle {}, {});
    ASSERT_TRUE(app);
    // The build has succeeded by now, so a failure of the setup step can only arrive through this
    // callback.
    bool failed = false;
    (*app)->run([&failed](Error const&) { failed = true; });
    EXPECT_FALSE(failed);

    // Stops the test here if no window was asked for, as front() on an empty vector is undefined.
    ASSERT_EQ(record.window_options.size(), 1u);
    auto const& options = record.window_options.front();
    EXPECT_EQ(options.label, "main");
    // Together with the line above, this pins the constant's value as well as its use.
    EXPECT_EQ(options.label, main_window_label);
    EXPECT_EQ(options.title, "Quillfen");
    EXPECT_EQ(options.first_page, "qfapp://localhost/splash.html");
    EXPECT_EQ(options.inner_size.width, 1280);
    EXPECT_EQ(options.inner_size.height, 840);
    EXPECT_EQ(options.min_inner_size.width, 860);
    EXPECT_EQ(options.min_inner_size.height, 560);
    EXPECT_TRUE(options.maximized);
    EXPECT_TRUE(options.centered);
    EXPECT_EQ(options.visibility, Visibility::Shown);
    ASSERT_FALSE(options.top_frame_scripts.empty());
    EXPECT_EQ(options.top_frame_scripts.front(), "window.__QUILLFEN_DESKTOP__ = true;");
    // Checks only that the hooks are set, not what they do.
    EXPECT_TRUE(options.hooks.navigation_decision);
    EXPECT_TRUE(options.hooks.new_window_requested);
    EXPECT_TRUE(options.hooks.page_load);

    // Created, then shown and focused by the core.
    ASSERT_EQ(record.windows.size(), 1u);
    EXPECT_TRUE(record.windows.front()->visible);
}

TEST_F(BuilderTest, a_window_that_cannot_be_created_fails_the_setup_step)
{
    Builder builder(std::make_unique<FakePlatform>(record));
    // The first window takes the label, so the one setup_step asks for is a duplicate. Its error
    // ends up in the callback given to run().
    builder.setup([](App& app) -> Result<void> {
        ignore_failure(app.create_window(main_window_options({})));
        return setup_step(app, {}); // a second window with the same label
    });
    auto app = builder.build(Bundle {}, {});
    ASSERT_TRUE(app);
    std::string error;
    (*app)->run([&error](Error const& e) { error = e.message; });
    EXPECT_NE(error.find("main"), std::string::npos) << error;
    // Still one: the duplicate was refused before the platform recorded a second request.
    EXPECT_EQ(record.window_options.size(), 1u);
}

using FatalStopDeathTest = ::testing::Test;

TEST_F(FatalStopDeathTest, writes_the_message_and_ends_abnormally_without_clean_up)
{
    // The block runs in a child process, so neither the exit handler nor the stop touches the test
    // run. The pattern is anchored at both ends: had the handler run, "clean-up ran" would follow
    // the message and break the match.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("clean-up ran\n", stderr); });
            fatal_stop(std::string(build_error_prefix) + ": cannot open the display");
        },
        ::testing::ExitedWithCode(fatal_exit_status),
        "^error while running the Quillfen desktop app: cannot open the display\n$");
}

} // namespace
} // namespace qf
