/*
 * Feeds CrashLoopGuard with made-up times of death and checks when it stops asking for a reload.
 * Times are passed in as arguments, so minutes of crashes are tested without waiting.
 */
#include "toolkit/crash_loop_guard.h"

#include <gtest/gtest.h>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = CrashLoopGuard::Clock;

struct CrashCase {
    const char* name;
    std::vector<Clock::duration> deaths; // since the start
    std::vector<CrashResponse> want;
};

constexpr auto R = CrashResponse::Reload;
constexpr auto S = CrashResponse::Stop;

class CrashLoopGuardCases : public ::testing::TestWithParam<CrashCase> { };

TEST_P(CrashLoopGuardCases, third_death_within_sixty_seconds_stops_reloading)
{
    auto const& c = GetParam();
    // The loop indexes both lists by the same counter, so they must be equally long.
    ASSERT_EQ(c.deaths.size(), c.want.size());
    CrashLoopGuard guard;
    for (std::size_t i = 0; i < c.deaths.size(); ++i)
        EXPECT_EQ(guard.died(Clock::time_point {} + c.deaths[i]), c.want[i]) << "death " << i;
}

// The oldest of the last three deaths must be less than 60 s back to stop: 59.999 s does, exactly
// 60 s does not. With deaths at 0, 50, 70 and 100 s, the third looks back 70 s and reloads, the
// fourth looks back 50 s and stops.
INSTANTIATE_TEST_SUITE_P(Cases, CrashLoopGuardCases,
    ::testing::Values(CrashCase { "one_death_reloads", { 0s }, { R } },
        CrashCase { "two_quick_deaths_reload", { 0s, 1s }, { R, R } },
        CrashCase { "three_quick_deaths_stop", { 0s, 1s, 2s }, { R, R, S } },
        CrashCase { "just_inside_the_minute", { 0s, 30s, 59999ms }, { R, R, S } },
        CrashCase { "a_minute_apart_is_not_a_loop", { 0s, 30s, 60s }, { R, R, R } },
        // Only the last three deaths count: an old one falls out.
        CrashCase { "old_deaths_fall_out", { 0s, 50s, 70s, 100s }, { R, R, R, S } },
        CrashCase { "deaths_spread_out_reload_for_ever", { 0s, 40s, 80s, 120s, 160s }, { R, R, R, R, R } },
        CrashCase { "stopped_stays_stopped", { 0s, 1s, 2s, 500s }, { R, R, S, S } }),
    [](auto const& p) { return std::string(p.param.name); });

TEST(CrashLoopGuard, user_reload_starts_the_count_afresh)
{
    CrashLoopGuard guard;
    auto const t0 = Clock::time_point {};
    (void)guard.died(t0);
    (void)guard.died(t0 + 1s);
    ASSERT_EQ(guard.died(t0 + 2s), CrashResponse::Stop);
    // This must clear the old times as well as the stopped state: with the deaths at 1 s and 2 s
    // still remembered, the one at 3 s would stop again at once.
    guard.user_reload();
    EXPECT_FALSE(guard.is_stopped());
    EXPECT_EQ(guard.died(t0 + 3s), CrashResponse::Reload);
    EXPECT_EQ(guard.died(t0 + 4s), CrashResponse::Reload);
    EXPECT_EQ(guard.died(t0 + 5s), CrashResponse::Stop);
}

} // namespace
} // namespace qf
