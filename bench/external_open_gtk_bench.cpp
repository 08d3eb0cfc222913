// External open on Linux: the caller (the main thread, inside a navigation callback) only queues
// the request; the GIO lookup and launch happen on the opener's thread. The address used has a
// scheme that no program handles, so nothing is started while measuring.

#include "toolkit/gtk/external_open.h"

#include <benchmark/benchmark.h>
#include <future>
#include <string>

namespace {

std::string unhandled_address(std::int64_t i)
{
    return "x-quillfen-bench-nohandler:" + std::to_string(i);
}

// The time a caller is held: from the call until it returns to its event loop.
void external_open_returns(benchmark::State& state)
{
    auto opener = qf::gtk::make_gio_external_opener();
    std::int64_t i = 0;
    for (auto _ : state) {
        std::promise<void> finished;
        auto future = finished.get_future();
        opener->open(unhandled_address(++i), [&finished](qf::Result<void>) { finished.set_value(); });
        state.PauseTiming();
        future.wait();
        state.ResumeTiming();
    }
}

// The opener thread's own work for one request (handler lookup that finds none), for context.
void external_open_round_trip(benchmark::State& state)
{
    auto opener = qf::gtk::make_gio_external_opener();
    std::int64_t i = 0;
    for (auto _ : state) {
        std::promise<void> finished;
        auto future = finished.get_future();
        opener->open(unhandled_address(++i), [&finished](qf::Result<void>) { finished.set_value(); });
        future.wait();
    }
}

} // namespace

BENCHMARK(external_open_returns)->Unit(benchmark::kMicrosecond);
BENCHMARK(external_open_round_trip)->Unit(benchmark::kMicrosecond);
