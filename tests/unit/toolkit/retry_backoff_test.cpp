#include "toolkit/retry_backoff.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = RetryBackoff::Clock;

Clock::time_point at(Clock::duration d)
{
    return Clock::time_point {} + d;
}

TEST(RetryBackoff, waits_double_from_one_second_and_stop_at_thirty)
{
    constexpr std::chrono::seconds want[] = { 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s };
    RetryBackoff backoff;
    Clock::time_point now = at(0s);
    for (auto wait : want) {
        auto const due = backoff.failed(now);
        EXPECT_EQ(due - now, wait) << "after " << backoff.failures() << " failures";
        EXPECT_FALSE(backoff.take_due(due - 1ms));
        EXPECT_TRUE(backoff.take_due(due));
        EXPECT_FALSE(backoff.take_due(due)) << "a due try is handed out once";
        now = due + 100ms;
    }
    EXPECT_EQ(RetryBackoff::delay_after(1000), 30s);
}

TEST(RetryBackoff, reset_starts_again_at_one_second)
{
    RetryBackoff backoff;
    for (int i = 0; i < 6; ++i)
        (void)backoff.failed(at(0s));
    backoff.reset();
    EXPECT_FALSE(backoff.due());
    EXPECT_EQ(backoff.failed(at(100s)), at(101s));
}

// Each report is (seconds since the first failure, network available).
struct NetworkCase {
    const char* name;
    std::vector<std::pair<double, bool>> reports;
    std::vector<bool> want_try_now;
};

class RetryBackoffNetwork : public ::testing::TestWithParam<NetworkCase> { };

TEST_P(RetryBackoffNetwork, only_a_return_of_the_network_brings_the_waiting_try_forward)
{
    RetryBackoff backoff;
    for (int i = 0; i < 5; ++i)
        (void)backoff.failed(at(0s)); // waiting 16 s: the case where a comeback matters
    auto const& c = GetParam();
    ASSERT_EQ(c.reports.size(), c.want_try_now.size());
    for (std::size_t i = 0; i < c.reports.size(); ++i)
        EXPECT_EQ(backoff.network_changed(c.reports[i].second), c.want_try_now[i]) << "report " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryBackoffNetwork,
    ::testing::Values(NetworkCase { "comeback", { { 1, false }, { 2, true } }, { false, true } },
        NetworkCase { "still_available_is_no_comeback", { { 1, true }, { 2, true } }, { false, false } },
        NetworkCase { "going_away_starts_nothing", { { 1, false } }, { false } },
        // The first comeback starts the try; a second one finds it under way.
        NetworkCase { "second_comeback_while_under_way", { { 1, false }, { 2, true }, { 3, false }, { 4, true } },
            { false, true, false, false } }),
    [](auto const& p) { return std::string(p.param.name); });

TEST(RetryBackoff, brought_forward_try_keeps_the_schedule_and_the_next_runs_on_time)
{
    RetryBackoff backoff;
    EXPECT_EQ(backoff.failed(at(0s)), at(1s));
    EXPECT_EQ(backoff.failed(at(1s)), at(3s));
    (void)backoff.network_changed(false);
    EXPECT_TRUE(backoff.network_changed(true)); // at 2 s, instead of 3 s
    EXPECT_FALSE(backoff.due());
    // The next wait counts from 3 s, when the early try was due.
    EXPECT_EQ(backoff.failed(at(2s)), at(7s));
    (void)backoff.network_changed(false);
    EXPECT_FALSE(backoff.network_changed(true)) << "two early tries in a row";
    EXPECT_TRUE(backoff.take_due(at(7s)));
    EXPECT_EQ(backoff.failed(at(7s)), at(15s));
    (void)backoff.network_changed(false);
    EXPECT_TRUE(backoff.network_changed(true)) << "after an on-time try the network may bring one forward again";
}

// Runs a minute in 100 ms ticks against an app that is down: every try fails at once. Returns the
// number of tries.
int tries_in_a_minute(bool flapping)
{
    RetryBackoff backoff;
    (void)backoff.failed(at(0s));
    int tries = 0;
    for (auto t = 100ms; t <= 60s; t += 100ms) {
        bool try_now = false;
        if (flapping && t % 1s == 0s)
            try_now = backoff.network_changed((t / 1s) % 2 == 0); // up on even seconds
        try_now = try_now || backoff.take_due(at(t));
        if (try_now) {
            ++tries;
            (void)backoff.failed(at(t));
        }
    }
    return tries;
}

TEST(RetryBackoff, a_flapping_network_cannot_defeat_the_waits)
{
    int const steady = tries_in_a_minute(false);
    EXPECT_EQ(steady, 5); // at 1, 3, 7, 15 and 31 s
    EXPECT_LE(tries_in_a_minute(true), 2 * steady);
}

} // namespace
} // namespace qf
