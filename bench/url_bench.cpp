// Parsing and serializing a realistic mix of URLs: web addresses with query strings, the app's own
// addresses and deep links. items_per_second is URLs per second.

#include "url/url.h"

#include <array>
#include <benchmark/benchmark.h>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 12> typical_urls {
    "https://www.example.com/search?q=url+parser&hl=en&source=hp",
    "https://quillfen.pro/c/123?x=1",
    "quillfen://auth?token=abc",
    "https://news.example.org/2024/05/17/some-article-title.html#comments",
    "https://quillfen.pro/settings/profile",
    "http://localhost:8080/api/v1/items?page=2&per_page=50",
    "https://cdn.example.net/assets/app.3f9a1c.js",
    "https://accounts.example.com/o/oauth2/auth?client_id=abc.apps&redirect_uri=quillfen%3A%2F%2Fauth&scope=email",
    "quillfen://open?doc=42&view=split",
    "https://shop.example.co.uk/product/12345?ref=homepage&utm_source=mail&utm_medium=email",
    "mailto:someone@example.com?subject=Hello",
    "https://quillfen.pro/c/9876/messages?before=2024-05-01T00%3A00%3A00Z",
};

// The serializer's result is the Url's buffer; copying it out stands for handing it on.
void parse_and_serialize(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = qf::url::Url::parse(typical_urls[i]);
        std::string href = url->href();
        benchmark::DoNotOptimize(href);
        i = (i + 1) % typical_urls.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_and_serialize);

void parse_only(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = qf::url::Url::parse(typical_urls[i]);
        benchmark::DoNotOptimize(url);
        i = (i + 1) % typical_urls.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_only);

// A link in a page of the app resolved against the page's URL.
void parse_relative(benchmark::State& state)
{
    constexpr std::array<std::string_view, 4> relative { "../c/124?x=2", "/settings", "?page=3", "#top" };
    auto const base = qf::url::Url::parse("https://quillfen.pro/c/123?x=1");
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = qf::url::Url::parse(relative[i], &*base);
        benchmark::DoNotOptimize(url);
        i = (i + 1) % relative.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_relative);

// The accessors the navigation policy reads.
void origin_and_host(benchmark::State& state)
{
    auto const url = qf::url::Url::parse("https://quillfen.pro/c/123?x=1");
    for (auto _ : state) {
        std::string origin = url->origin();
        benchmark::DoNotOptimize(origin);
        benchmark::DoNotOptimize(url->host());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(origin_and_host);

void internationalized_host(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = qf::url::Url::parse("https://bücher.example/straße?q=1");
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(internationalized_host);

} // namespace
