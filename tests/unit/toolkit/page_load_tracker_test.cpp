#include "fake_window.h"
#include "main/page_load_hook.h"
#include "toolkit/page_load_tracker.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qf {
namespace {

using Step = EngineLoadStep;

// Each step's report as one letter: S started, F finished, - nothing.
std::string reports(std::vector<Step> const& steps)
{
    PageLoadTracker tracker;
    std::string out;
    for (auto step : steps) {
        auto const event = tracker.step(step);
        out += !event ? '-' : *event == PageLoadEvent::Started ? 'S' : 'F';
    }
    return out;
}

struct TrackerCase {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view want;
};

TrackerCase const tracker_cases[] = {
    { "completed_load", { Step::Started, Step::Committed, Step::Finished }, "S-F" },
    // What the engine reports for a refused or unreachable address: the page that stays is
    // "finished" again, with no commit in between.
    { "failed_before_commit", { Step::Started, Step::Failed, Step::Finished }, "S--" },
    { "failed_after_commit", { Step::Started, Step::Committed, Step::Failed, Step::Finished }, "S---" },
    { "finished_without_start", { Step::Finished }, "-" },
    { "commit_without_start", { Step::Committed, Step::Finished }, "--" },
    { "finished_twice", { Step::Started, Step::Committed, Step::Finished, Step::Finished }, "S-F-" },
    { "a_new_start_forgets_a_failure", { Step::Started, Step::Failed, Step::Started, Step::Committed, Step::Finished },
        "S-S-F" },
    { "a_new_start_forgets_a_commit", { Step::Started, Step::Committed, Step::Started, Step::Failed, Step::Finished },
        "S-S--" },
    { "failure_after_finish_changes_nothing",
        { Step::Started, Step::Committed, Step::Finished, Step::Failed, Step::Finished }, "S-F--" },
};

class PageLoadTracking : public ::testing::TestWithParam<TrackerCase> { };

TEST_P(PageLoadTracking, only_a_committed_load_without_failure_is_finished)
{
    EXPECT_EQ(reports(GetParam().steps), GetParam().want);
}

std::string tracker_case_name(::testing::TestParamInfo<TrackerCase> const& param_info)
{
    return std::string(param_info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PageLoadTracking, ::testing::ValuesIn(tracker_cases), tracker_case_name);

// The app address redirects off the app host (a sign-in page elsewhere): the window refuses that
// step, and the engine then reports the splash page as finished once more. The splash page hands
// over once per real load, never in a loop.
TEST(PageLoadTracking, a_refused_app_address_does_not_hand_off_again)
{
    testing::FakeWindow window { "main" };
    auto const hook = page_load_hook("https://quillfen.pro", [](std::string_view) { FAIL(); });
    auto const splash = url::Url::parse("qfapp://localhost/splash.html").value();
    PageLoadTracker tracker;
    auto engine = [&](Step step) {
        if (auto event = tracker.step(step))
            hook(window, *event, splash);
    };

    for (auto step : { Step::Started, Step::Committed, Step::Finished })
        engine(step);
    ASSERT_EQ(window.requests.size(), 1u);
    for (int attempt = 0; attempt < 3; ++attempt)
        for (auto step : { Step::Started, Step::Failed, Step::Finished })
            engine(step);
    EXPECT_EQ(window.requests.size(), 1u);

    // A real reload of the splash page hands over again.
    for (auto step : { Step::Started, Step::Committed, Step::Finished })
        engine(step);
    EXPECT_EQ(window.requests.size(), 2u);
}

} // namespace
} // namespace qf
