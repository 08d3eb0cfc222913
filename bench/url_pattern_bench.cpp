// The permission check runs the capability pattern's test() on every bridge call.

#include "url/url.h"
#include "url/url_pattern.h"

#include <benchmark/benchmark.h>

namespace {

// Pattern and page are both built before the loop, so the time covers a single matching test() and
// no parsing or compiling.
void capability_pattern_test_url(benchmark::State& state)
{
    auto const pattern = qf::url::compile_capability_pattern("https://quillfen.pro");
    auto const page = qf::url::Url::parse("https://quillfen.pro/app/notes/1234?view=list#item-7");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(*page));
}
BENCHMARK(capability_pattern_test_url);

// The page's host begins with the whole text of the pattern's host and then goes on, so a
// comparison by prefix alone would wrongly accept it.
void capability_pattern_refuses_other_host(benchmark::State& state)
{
    auto const pattern = qf::url::compile_capability_pattern("https://quillfen.pro");
    auto const page = qf::url::Url::parse("https://quillfen.pro.evil.example/app");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(*page));
}
BENCHMARK(capability_pattern_refuses_other_host);

void segment_pattern_exec(benchmark::State& state)
{
    // Here the wildcard stands for "shop", :id captures 42 and the optional :chapter captures 7,
    // so exec() has groups to collect, which test() does not return.
    auto const pattern = qf::url::UrlPattern::create("https://*.example.com/books/:id/:chapter?");
    auto const page = qf::url::Url::parse("https://shop.example.com/books/42/7");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->exec(*page));
}
BENCHMARK(segment_pattern_exec);

void regexp_group_test(benchmark::State& state)
{
    // The doubled backslash reaches the pattern as \d+, which restricts :id to digits; 1234567
    // fits.
    auto const pattern = qf::url::UrlPattern::create("https://example.com/items/:id(\\d+)");
    auto const page = qf::url::Url::parse("https://example.com/items/1234567");
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(*page));
}
BENCHMARK(regexp_group_test);

void create_capability_pattern(benchmark::State& state)
{
    // Compiling sits inside the loop here, so each iteration also pays for destroying the pattern.
    for (auto _ : state)
        benchmark::DoNotOptimize(qf::url::compile_capability_pattern("https://quillfen.pro"));
}
BENCHMARK(create_capability_pattern);

} // namespace
