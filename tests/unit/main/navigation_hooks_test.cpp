#include "fake_external_opener.h"
#include "fake_platform.h"
#include "fake_window.h"
#include "main/build_info.h"
#include "main/navigation_hooks.h"
#include "services/opener_service.h"
#include "toolkit/app.h"

#include <gtest/gtest.h>
#include <string>

namespace qf {
namespace {

using testing::FakeExternalOpener;
using testing::FakePlatform;
using testing::FakeWindow;

class NavigationHooksTest : public ::testing::Test {
protected:
    void build(bool with_opener)
    {
        Builder builder(std::make_unique<FakePlatform>(m_record));
        if (with_opener) {
            auto opener = std::make_shared<FakeExternalOpener>();
            m_opener = opener.get();
            builder.register_service(std::make_unique<OpenerService>(std::move(opener)));
        }
        auto app = builder.build(Bundle {}, {});
        ASSERT_TRUE(app);
        m_app = std::move(*app);
    }

    static url::Url parse(std::string const& text) { return *url::Url::parse(text); }
    static std::string app_page(std::string_view path)
    {
        return "https://" + std::string(build_info::app_host) + std::string(path);
    }

    FakePlatform::Record m_record;
    FakeExternalOpener* m_opener { nullptr };
    std::unique_ptr<App> m_app;
    FakeWindow m_window { "main" };
};

TEST_F(NavigationHooksTest, navigations_that_leave_the_app_are_cancelled_and_safe_ones_handed_on)
{
    build(true);
    auto hook = navigation_hook(*m_app);
    EXPECT_EQ(hook(m_window, parse("qfapp://localhost/splash.html")), NavigationDecision::Allow);
    EXPECT_EQ(hook(m_window, parse(app_page("/chat?x=1"))), NavigationDecision::Allow);
    EXPECT_EQ(hook(m_window, parse("https://other.example/a")), NavigationDecision::Refuse);
    EXPECT_EQ(hook(m_window, parse("mailto:someone@example.com")), NavigationDecision::Refuse);
    for (auto const* unsafe : { "file:///etc/passwd", "javascript:alert(1)", "search-ms:query=x", "quillfen://x" })
        EXPECT_EQ(hook(m_window, parse(unsafe)), NavigationDecision::Refuse) << unsafe;
    EXPECT_EQ(m_opener->opened,
        (std::vector<std::string> { "open https://other.example/a", "open mailto:someone@example.com" }));
    EXPECT_TRUE(m_window.requests.empty());
}

TEST_F(NavigationHooksTest, new_window_requests_load_in_the_window_or_open_externally)
{
    build(true);
    auto hook = new_window_hook(*m_app);
    hook(m_window, parse(app_page("/c/1")));
    hook(m_window, parse("https://other.example/"));
    hook(m_window, parse("file:///home/user/secret.pdf"));
    hook(m_window, parse("data:text/html,x"));
    EXPECT_EQ(m_window.requests, std::vector<std::string> { "navigate " + app_page("/c/1") });
    EXPECT_EQ(m_opener->opened, std::vector<std::string> { "open https://other.example/" });
}

TEST_F(NavigationHooksTest, a_script_navigating_in_a_loop_opens_each_address_once_and_few_in_all)
{
    build(true);
    auto hook = navigation_hook(*m_app);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(hook(m_window, parse("https://other.example/same")), NavigationDecision::Refuse);
    EXPECT_EQ(m_opener->opened.size(), 1u);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(hook(m_window, parse("https://other.example/" + std::to_string(i))), NavigationDecision::Refuse);
    EXPECT_LE(m_opener->opened.size(), 1u + OpenGuard::Limits {}.burst);
}

TEST_F(NavigationHooksTest, without_an_opener_service_nothing_leaves_and_nothing_opens)
{
    build(false);
    EXPECT_EQ(navigation_hook(*m_app)(m_window, parse("https://other.example/")), NavigationDecision::Refuse);
    EXPECT_EQ(navigation_hook(*m_app)(m_window, parse(app_page("/"))), NavigationDecision::Allow);
    new_window_hook (*m_app)(m_window, parse("https://other.example/"));
    EXPECT_TRUE(m_window.requests.empty());
}

} // namespace
} // namespace qf
