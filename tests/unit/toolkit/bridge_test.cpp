/*
 * Drives an App built around a fake platform and a counting service, and checks the answer to
 * calls sent as if from a page. The fixture makes the permission lists and the app, sends a
 * request, then pumps the platform's queue until the reply callback has run. The service adds to a
 * counter shared with the fixture, which is how a test tells a call refused early from one that
 * got through. Two checks stand apart from that path: which pages may listen for events, and
 * whether a sender's address fits the page shown.
 */
#include "fake_platform.h"
#include "fake_window.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"
#include "toolkit/permissions.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace qf {
namespace {

// A service that records what reaches it and answers by command name.
class EchoService final : public Service {
public:
    // The counter belongs to the fixture, since the service itself is handed over to the app and
    // the tests keep no pointer to it.
    explicit EchoService(std::atomic<int>& calls)
        : m_calls(calls)
    {
    }
    std::string_view name() const override { return "echo"; }
    // The command arrives without its plugin prefix. The return value has three outcomes: a JSON
    // value, an error, or nothing at all for a command the service does not know, which the bridge
    // reports as not found.
    std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const& context) override
    {
        // Counted before the command is looked at, so failing, throwing and unknown commands count
        // as well. A count of zero therefore proves that no call arrived here.
        ++m_calls;
        if (command == "echo")
            return nlohmann::json { { "args", args }, { "window", context.window_label },
                { "page", context.page_url.href() }, { "grants", context.grants.size() } };
        if (command == "fail")
            return make_error("echo failed");
        // The exception leaves the service uncaught; the tests expect its text to come back as an
        // ordinary error answer.
        if (command == "throw")
            throw std::runtime_error("thrown");
        return std::nullopt;
    }

private:
    std::atomic<int>& m_calls;
};

constexpr std::string_view main_window[] = { "main" };
// Both grants hold for the window `main` alone. A page on app.example matches the remote one and
// not the local one, which is why the echo test sees one grant in its context.
constexpr GrantSource grants[] = {
    { GrantContext::Local, {}, main_window, {} },
    { GrantContext::Remote, "https://app.example", main_window, {} },
};
// `missing` and the `absent` plugin are granted although nothing implements them: without an entry
// here their calls would end at the permission check and never show the not-found answers.
constexpr CommandGrantsSource allowed[] = {
    { "plugin:echo|echo", grants },
    { "plugin:echo|fail", grants },
    { "plugin:echo|throw", grants },
    { "plugin:echo|missing", grants },
    { "plugin:absent|run", grants },
    { listen_command, grants },
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bundle receives just the address of these lists, so they live in a member of the
        // fixture and not in a local variable that would end with SetUp.
        m_lists = make_permissions({ allowed, {} });
        Bundle bundle;
        bundle.permissions = &m_lists;
        auto platform = std::make_unique<testing::FakePlatform>(m_record);
        // The raw pointer has to be taken before the platform is moved into the builder;
        // drain_until later uses it to run the queued work.
        m_platform = platform.get();
        auto app = Builder(std::move(platform))
                       .register_service(std::make_unique<EchoService>(m_calls))
                       .build(std::move(bundle), {});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use m_app
        // without a null check.
        ASSERT_TRUE(app);
        m_app = std::move(*app);
        m_window = std::make_unique<testing::FakeWindow>("main");
    }

    // Sends one call as a page would and waits for the answer on the "main thread".
    Result<std::string> invoke(std::string command, std::string args, std::string_view page = "https://app.example/c",
        std::string_view window = "main")
    {
        // The window is made anew for the call, so a test can vary the label and have the same
        // page and command judged for another window.
        testing::FakeWindow target { std::string(window) };
        // Empty means that no reply has come yet, which is different from a reply that holds an
        // error.
        std::optional<Result<std::string>> answer;
        // The page address is dereferenced without a check, so callers must pass one that parses.
        m_app->invoke(target, InvokeRequest { std::move(command), std::move(args), *url::Url::parse(page) },
            [&answer](Result<std::string> result) { answer = std::move(result); });
        drain_until([&answer] { return answer.has_value(); });
        EXPECT_TRUE(answer) << "no answer";
        // A missing reply is turned into an error result, so the caller's own assertions fail
        // normally and nobody reads an empty optional.
        return answer ? std::move(*answer) : make_error("no answer");
    }

    // Runs the "main thread" until `done`, bounded by a wall-clock limit only so that a regression
    // fails instead of hanging: a count of short sleeps is no bound where sleeps are coarse or
    // return at once.
    template <class Done> void drain_until(Done done)
    {
        // The steady clock is used because a change of the system time cannot shorten or stretch
        // the limit.
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            m_platform->drain();
            // Asked again after draining, so that the work just run can end the loop without one
            // more sleep.
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Members are destroyed in reverse order, so the app goes before the counter, the record and
    // the lists. Moving m_app above them would leave the app and its service with references to
    // dead objects during teardown.
    PermissionLists m_lists;
    testing::FakePlatform::Record m_record;
    testing::FakePlatform* m_platform { nullptr };
    std::atomic<int> m_calls { 0 };
    std::unique_ptr<App> m_app;
    std::unique_ptr<testing::FakeWindow> m_window;
};

TEST_F(BridgeTest, a_granted_call_runs_with_the_remaining_grants_and_answers_json)
{
    // The argument mixes a number and a non-ASCII letter in a nested array, so the round trip
    // covers both structure and text encoding.
    auto answer = invoke("plugin:echo|echo", R"({"x": [1, "é"]})");
    ASSERT_TRUE(answer) << answer.error().message;
    auto json = nlohmann::json::parse(*answer);
    EXPECT_EQ(json["args"], nlohmann::json::parse(R"({"x": [1, "é"]})"));
    EXPECT_EQ(json["window"], "main");
    EXPECT_EQ(json["page"], "https://app.example/c");
    // Two grants are listed for this command, but the local one does not fit a remote page, so one
    // remains.
    EXPECT_EQ(json["grants"], 1);
    // No arguments at all reads as an empty object.
    auto empty = invoke("plugin:echo|echo", "null");
    ASSERT_TRUE(empty);
    EXPECT_EQ(nlohmann::json::parse(*empty)["args"], nlohmann::json::object());
}

TEST_F(BridgeTest, refusals_never_reach_the_service)
{
    struct Refusal {
        std::string_view command, page, window, message;
    };
    // The first four rows stop at the permission lists: a foreign page, a window without a grant,
    // an unlisted command, and a bare name from a remote page. The same bare name from the local
    // page gets past them and fails at the lookup, so its message differs.
    constexpr Refusal refusals[] = {
        { "plugin:echo|echo", "https://evil.example/", "main", "Command plugin:echo|echo not allowed by ACL" },
        { "plugin:echo|echo", "https://app.example/", "other", "Command plugin:echo|echo not allowed by ACL" },
        { "plugin:echo|other", "https://app.example/", "main", "Command plugin:echo|other not allowed by ACL" },
        { "echo", "https://app.example/", "main", "Command echo not allowed by ACL" },
        // Passes the lists, then finds no such service or command.
        { "plugin:absent|run", "https://app.example/", "main", "plugin absent not found" },
        { "echo", "qfapp://localhost/splash.html", "main", "Command echo not found" },
    };
    for (auto const& r : refusals) {
        auto answer = invoke(std::string(r.command), "{}", r.page, r.window);
        ASSERT_FALSE(answer) << r.command;
        EXPECT_EQ(answer.error().message, r.message);
    }
    // Checked after the loop, so a single call getting through in one of the rows is enough to
    // fail the test.
    EXPECT_EQ(m_calls, 0);
}

TEST_F(BridgeTest, service_answers_pass_through_as_their_text)
{
    // The service returns nothing for this command; the message names it without the plugin
    // prefix.
    auto missing = invoke("plugin:echo|missing", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Command missing not found");
    auto failed = invoke("plugin:echo|fail", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "echo failed");
    // The exception has to be caught on the way back, or no answer would arrive and the test would
    // fail after the wait.
    auto thrown = invoke("plugin:echo|throw", "{}");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "thrown");
}

TEST_F(BridgeTest, malformed_arguments_get_the_argument_error_before_the_service)
{
    // The filler alone is as long as the limit, and the eight characters around it push the text
    // over.
    std::string const huge = R"({"x":")" + std::string(max_args_bytes, 'a') + R"("})";
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    // This is well-formed JSON with an object at the top, so it cannot be refused for its type as
    // the bare array above could; its 2000 nested levels are what counts.
    std::string const deep_in_object = R"({"a":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // Brackets inside strings do not count as nesting.
    std::string const brackets_in_text = R"({"a":")" + std::string(5000, '[') + R"("})";
    // The empty string is refused here, whereas the text `null` is accepted elsewhere as an empty
    // object: leaving arguments out and sending broken text are different cases.
    for (std::string const& args : { std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
             std::string("42"), std::string(""), std::string("{\"a\":"), huge, deep, deep_in_object }) {
        auto answer = invoke("plugin:echo|echo", args);
        ASSERT_FALSE(answer) << args.substr(0, 40);
        EXPECT_TRUE(answer.error().message.starts_with("invalid args for command `echo`: ")) << answer.error().message;
    }
    // This has to come before the accepted call below, which does reach the service and raises the
    // counter.
    EXPECT_EQ(m_calls, 0);
    EXPECT_TRUE(invoke("plugin:echo|echo", brackets_in_text));
}

TEST_F(BridgeTest, every_call_of_a_burst_is_answered_once)
{
    constexpr int burst = 2000;
    // A plain int is enough as long as the callbacks run on the test's own thread, while it sends
    // or drains; answers delivered from another thread would make this a data race.
    int answered = 0;
    for (int i = 0; i < burst; ++i) {
        // Many answers are outstanding at once, so the calls share the fixture's window, which
        // outlives the loop.
        m_app->invoke(*m_window,
            InvokeRequest {
                i % 2 ? "plugin:echo|echo" : "plugin:echo|nope", "{}", *url::Url::parse("https://app.example/") },
            [&answered](Result<std::string>) { ++answered; });
    }
    drain_until([&answered] { return answered == burst; });
    EXPECT_EQ(answered, burst);
    // Odd rounds send the granted command and even rounds an unlisted one, so 1000 of the 2000
    // calls reach the service while all 2000 get an answer.
    EXPECT_EQ(m_calls, burst / 2);
}

TEST_F(BridgeTest, only_pages_granted_the_listen_command_hear_events)
{
    struct Case {
        std::string_view name, window;
        // Nothing here means that the window has not shown a page yet; its address is then left as
        // the fake window sets it up.
        std::optional<std::string_view> page;
        bool want;
    };
    // The lookalike host begins with the granted address, so a plain prefix comparison would let
    // it through. Scheme and window label must fit too: the granted host over plain HTTP, or in
    // the `settings` window, hears nothing.
    constexpr Case cases[] = {
        { "app_page", "main", "https://app.example/notes", true },
        { "local_page", "main", "qfapp://localhost/index.html", true },
        { "lookalike_host", "main", "https://app.example.evil/", false },
        { "plain_http", "main", "http://app.example/", false },
        { "other_window", "settings", "https://app.example/", false },
        { "no_page_yet", "main", std::nullopt, false },
    };
    for (auto const& c : cases) {
        testing::FakeWindow window { std::string(c.window) };
        if (c.page)
            window.current_url = url::Url::parse(*c.page);
        EXPECT_EQ(page_may_listen(m_lists, window), c.want) << c.name;
    }
}

TEST(SenderCheck, a_call_is_judged_only_with_the_page_of_its_own_origin)
{
    struct Case {
        std::string_view sender, page;
        bool want;
    };
    // Scheme, host and port are compared, while path, query and fragment are ignored. Port 443
    // written out equals no port on https, but 8443 does not. The last two rows are refused
    // although both addresses are identical.
    constexpr Case cases[] = {
        { "https://app.example/a?b#c", "https://app.example/other", true },
        { "https://app.example:443/", "https://app.example/", true },
        { "qfapp://localhost/splash.html", "qfapp://localhost/index.html", true },
        { "https://a.app.example/", "https://app.example/", false },
        { "https://app.example:8443/", "https://app.example/", false },
        { "http://app.example/", "https://app.example/", false },
        { "qfapp://localhost/splash.html", "https://app.example/", false },
        { "https://app.example/", "qfapp://localhost/splash.html", false },
        { "qfapp://other/splash.html", "qfapp://localhost/splash.html", false },
        // Pages without a host have no origin to compare: never judged.
        { "data:text/html,x", "data:text/html,x", false },
        { "about:blank", "about:blank", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sender_matches_page(*url::Url::parse(c.sender), *url::Url::parse(c.page)), c.want)
            << c.sender << " / " << c.page;
}

} // namespace
} // namespace qf
