// The navigation decision runs inside the engine's navigation callback on the main thread, once
// per top-level navigation and redirect step: it must stay far below a frame's budget.

#include "main/navigation_decision.h"
#include "toolkit/navigation_guard.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr std::string_view app_host = "quillfen.pro";

void decide(benchmark::State& state, std::string const& text)
{
    auto const target = qf::url::Url::parse(text);
    if (!target) {
        state.SkipWithError("target does not parse");
        return;
    }
    for (auto _ : state) {
        auto verdict = qf::decide_navigation(*target, app_host);
        benchmark::DoNotOptimize(verdict);
    }
}

// As the hook sees it end to end: the engine's text parsed, then decided.
void parse_and_decide(benchmark::State& state, std::string const& text)
{
    for (auto _ : state) {
        auto const target = qf::url::Url::parse(text);
        auto verdict = qf::decide_navigation(*target, app_host);
        benchmark::DoNotOptimize(verdict);
    }
}

std::string const app_page = "https://quillfen.pro/c/8f2d1c9e-53a1-4f7e-9d1a-0c2b7e5f4a11?model=large#m42";
std::string const subdomain = "https://static.eu.cdn.quillfen.pro/assets/app.js";
std::string const splash = "qfapp://localhost/splash.html";
std::string const foreign = "https://www.example.com/articles/2024/07/some-long-article-title?utm_source=chat&ref=x";
std::string const lookalike = "https://quillfen.pro.evil.example/login";
std::string const mail = "mailto:support@example.com?subject=Hello%20there&body=Hi";
std::string const file = "file:///home/user/.ssh/id_rsa";
std::string const long_foreign = "https://www.example.com/" + std::string(64 * 1024, 'a');

// The guard in the page process asks for every request of a page, subresources included, before
// the request leaves; the window's decision follows for the refused ones.
void guard(benchmark::State& state, qf::OutgoingRequest request)
{
    for (auto _ : state) {
        auto verdict = qf::guard_request(request, app_host);
        benchmark::DoNotOptimize(verdict);
    }
}

std::string const app_root = "https://quillfen.pro/";
qf::OutgoingRequest const subresource { subdomain, "script", app_root, {} };
qf::OutgoingRequest const foreign_document { foreign, "document", app_root, {} };
qf::OutgoingRequest const app_document { app_page, "document", app_page, {} };
qf::OutgoingRequest const plain_http_redirect { "http://www.example.com/idp?return=%2F", {}, app_root, app_root };

} // namespace

BENCHMARK_CAPTURE(guard, subresource, subresource);
BENCHMARK_CAPTURE(guard, app_document, app_document);
BENCHMARK_CAPTURE(guard, foreign_document, foreign_document);
BENCHMARK_CAPTURE(guard, plain_http_redirect, plain_http_redirect);
BENCHMARK_CAPTURE(decide, app_page, app_page);
BENCHMARK_CAPTURE(decide, subdomain, subdomain);
BENCHMARK_CAPTURE(decide, splash, splash);
BENCHMARK_CAPTURE(decide, foreign, foreign);
BENCHMARK_CAPTURE(decide, lookalike, lookalike);
BENCHMARK_CAPTURE(decide, mailto, mail);
BENCHMARK_CAPTURE(decide, file_refused, file);
BENCHMARK_CAPTURE(decide, foreign_64k, long_foreign);
BENCHMARK_CAPTURE(parse_and_decide, app_page, app_page);
BENCHMARK_CAPTURE(parse_and_decide, foreign, foreign);
