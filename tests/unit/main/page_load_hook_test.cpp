/*
 * Checks the hook that moves the window from the splash page to the app once the splash has
 * finished loading. A test passes an event and a page address to load(), which builds a hook and
 * runs it on the fake window; the result shows either as a "navigate" request or as a message in
 * g_stops. The last test checks the address built into the program.
 */
#include "fake_window.h"
#include "main/app_address.h"
#include "main/page_load_hook.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qf {
namespace {

// Records fatal stops instead of ending the test program.
std::vector<std::string> g_stops;
// Returns to the hook, unlike a stop that ends the program, so the tests can also see that the
// hook does not go on to navigate afterwards.
void record_stop(std::string_view message)
{
    g_stops.emplace_back(message);
}

class PageLoadHook : public ::testing::Test {
protected:
    // The list is global and outlives a test, so an earlier stop would otherwise count against the
    // next one.
    void SetUp() override { g_stops.clear(); }

    void load(PageLoadEvent event, std::string_view page, std::string_view address = "https://quillfen.pro")
    {
        auto url = url::Url::parse(page);
        ASSERT_TRUE(url) << page;
        // The hook is built anew for each load, so nothing it holds carries over between two
        // calls.
        page_load_hook(address, record_stop)(window, event, *url);
    }

    testing::FakeWindow window { "main" };
};

struct HandOffCase {
    std::string_view name;
    PageLoadEvent event;
    std::string_view page;
    bool hands_off;
};

// What decides is the event and whether the path ends with "/splash.html"; the origin plays no
// part. "/x/splash.html" ends that way, while "/mysplash.html" lacks the slash before the name. In
// "x:splash.html" the path is "splash.html", 11 characters against the suffix's 12, so the
// comparison must cope with a path shorter than the suffix.
constexpr HandOffCase hand_off_cases[] = {
    { "splash_on_local_origin", PageLoadEvent::Finished, "qfapp://localhost/splash.html", true },
    { "splash_on_https_local_origin", PageLoadEvent::Finished, "https://qfapp.localhost/splash.html", true },
    { "splash_in_a_folder", PageLoadEvent::Finished, "https://quillfen.pro/x/splash.html", true },
    { "splash_on_any_origin", PageLoadEvent::Finished, "https://elsewhere.example:8443/splash.html", true },
    { "splash_as_a_file", PageLoadEvent::Finished, "file:///opt/app/splash.html", true },
    { "query_and_fragment_are_not_the_path", PageLoadEvent::Finished, "qfapp://localhost/splash.html?a=b#c", true },
    { "started_event", PageLoadEvent::Started, "qfapp://localhost/splash.html", false },
    { "htm_extension", PageLoadEvent::Finished, "qfapp://localhost/splash.htm", false },
    { "trailing_slash", PageLoadEvent::Finished, "qfapp://localhost/splash.html/", false },
    { "name_without_its_slash", PageLoadEvent::Finished, "qfapp://localhost/mysplash.html", false },
    { "other_page", PageLoadEvent::Finished, "qfapp://localhost/index.html", false },
    { "splash_in_the_query", PageLoadEvent::Finished, "https://quillfen.pro/?next=/splash.html", false },
    { "splash_in_the_fragment", PageLoadEvent::Finished, "https://quillfen.pro/#/splash.html", false },
    { "path_shorter_than_the_suffix", PageLoadEvent::Finished, "x:splash.html", false },
    { "percent_encoded_name", PageLoadEvent::Finished, "qfapp://localhost/%73plash.html", false },
    { "upper_case_name", PageLoadEvent::Finished, "qfapp://localhost/SPLASH.html", false },
};

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in a second Test base.
class HandOffRule : public PageLoadHook, public ::testing::WithParamInterface<HandOffCase> { };

TEST_P(HandOffRule, finished_splash_paths_send_the_window_to_the_app)
{
    auto const& c = GetParam();
    load(c.event, c.page);
    if (c.hands_off)
        EXPECT_EQ(window.requests, std::vector<std::string> { "navigate https://quillfen.pro/" });
    else
        EXPECT_TRUE(window.requests.empty());
    EXPECT_TRUE(g_stops.empty());
}

std::string case_name(::testing::TestParamInfo<HandOffCase> const& info)
{
    return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Paths, HandOffRule, ::testing::ValuesIn(hand_off_cases), case_name);

TEST_F(PageLoadHook, every_finished_splash_load_navigates_again)
{
    load(PageLoadEvent::Finished, "qfapp://localhost/splash.html");
    load(PageLoadEvent::Finished, "qfapp://localhost/splash.html");
    EXPECT_EQ(window.requests.size(), 2u);
}

TEST_F(PageLoadHook, navigates_to_the_parsed_form_with_port)
{
    // The address is given without a path, and the parsed form adds the "/" while keeping the
    // port.
    load(PageLoadEvent::Finished, "qfapp://localhost/splash.html", "https://localhost:47443");
    EXPECT_EQ(window.requests, std::vector<std::string> { "navigate https://localhost:47443/" });
}

TEST_F(PageLoadHook, an_address_that_does_not_parse_stops_the_shell_only_on_hand_off)
{
    // The space in the host makes the address fail to parse. An ordinary page must pass without a
    // stop, and only the splash page, which needs the address, brings the message.
    load(PageLoadEvent::Finished, "qfapp://localhost/index.html", "https://exa mple.com");
    EXPECT_TRUE(g_stops.empty());
    load(PageLoadEvent::Finished, "qfapp://localhost/splash.html", "https://exa mple.com");
    EXPECT_EQ(g_stops, std::vector<std::string> { std::string(invalid_app_address_message) });
    EXPECT_TRUE(window.requests.empty());
}

TEST_F(PageLoadHook, a_refused_navigation_is_ignored)
{
    // Makes the fake window turn the navigation down; the hook must drop that error and not treat
    // it as fatal.
    window.fail_with = "navigation refused";
    load(PageLoadEvent::Finished, "qfapp://localhost/splash.html");
    EXPECT_TRUE(g_stops.empty());
}

TEST(AppAddress, built_address_parses_and_its_host_is_the_built_host)
{
    auto address = parse_app_address();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->scheme(), "https");
    EXPECT_EQ(address->host(), app_host());
    EXPECT_EQ(address->path(), "/");
    // The text carries no final slash although its parsed path is "/", so the two forms are not
    // equal as strings.
    EXPECT_FALSE(app_address().ends_with("/"));
}

} // namespace
} // namespace qf
