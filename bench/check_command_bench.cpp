// check_command on the shell's own lists, for the calls a page makes: granted from the app and from
// a local page, refused for another host and for a command nobody is granted.

#include "main/build_info.h"
#include "toolkit/permissions.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

void run(benchmark::State& state, std::string_view command, std::string const& page_text, std::string_view window)
{
    auto const& lists = qf::build_permissions();
    auto const page = qf::url::Url::parse(page_text);
    if (!page) {
        state.SkipWithError("page does not parse");
        return;
    }
    for (auto _ : state) {
        auto result = qf::check_command(lists, command, window, window, *page);
        benchmark::DoNotOptimize(result);
    }
}

std::string app_page()
{
    return std::string(qf::build_info::app_url) + "/c/8f2e1a?model=any#last";
}

void granted_app_page(benchmark::State& state)
{
    run(state, "plugin:notification|is_permission_granted", app_page(), "main");
}
void granted_local_page(benchmark::State& state)
{
    run(state, "plugin:notification|notify", "qfapp://localhost/splash.html", "main");
}
void refused_subdomain(benchmark::State& state)
{
    run(state, "plugin:notification|notify", "https://a." + std::string(qf::build_info::app_host) + "/", "main");
}
void refused_command(benchmark::State& state)
{
    run(state, "plugin:opener|open_path", app_page(), "main");
}
void refused_window(benchmark::State& state)
{
    run(state, "plugin:notification|notify", app_page(), "settings");
}

} // namespace

BENCHMARK(granted_app_page);
BENCHMARK(granted_local_page);
BENCHMARK(refused_subdomain);
BENCHMARK(refused_command);
BENCHMARK(refused_window);
