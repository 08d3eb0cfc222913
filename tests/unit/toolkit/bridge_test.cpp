/*
 * Drives a page's command calls through an App built on a fake platform and checks who may call
 * what, on which thread a command runs and what text comes back. A call enters at App::invoke with
 * a window, JSON text and a page address; the grant table is asked first, then EchoService
 * answers, either inside the call or later through the platform's queue, which the test thread
 * empties by hand. The call count, last thread id and gate are shared with the service by
 * reference, so a test can see whether and where a command ran. Other tests check address caching,
 * event rights and origin matching without such a call.
 */
#include "fake_platform.h"
#include "fake_window.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"
#include "toolkit/bridge_page.h"
#include "toolkit/permissions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace qf {
namespace {

// Lets a command wait inside the service until the test releases it.
struct Gate {
    // Guards both flags. The worker sets entered and the test sets open while holding it, so
    // neither side can check a flag, miss the change and then sleep through the notification.
    std::mutex mutex;
    // Carries both signals, the service's arrival and the test's release. Each waiter passes its
    // own predicate, so a wake-up meant for the other side just sends it back to sleep.
    std::condition_variable changed;
    // Neither flag is set back, so a gate holds up one round per fixture; a second "wait" after
    // the release would pass straight through.
    bool entered { false };
    bool open { false };
};

// A service that records what reaches it, and on which thread, and answers by command name.
// "quick" and "quick_throw" answer at once; "wait" blocks until its gate opens.
class EchoService final : public Service {
public:
    // The service is moved into the Builder and the test keeps no handle on it, so it reports
    // through references to fixture members, which must outlive it.
    EchoService(std::atomic<int>& calls, std::atomic<std::thread::id>& last_thread, Gate& gate)
        : m_calls(calls)
        , m_last_thread(last_thread)
        , m_gate(gate)
    {
    }
    std::string_view name() const override { return "echo"; }
    // Names the commands that may run inside invoke() on the main thread; the rest, "wait"
    // included, belong to a worker. Arguments that are too large send even "quick" to a worker.
    bool answers_at_once(std::string_view command) const override
    {
        return command == "quick" || command == "quick_throw";
    }
    // Has three kinds of result: a JSON value, an error, or nullopt for a command it does not
    // know, which the page sees as "Command missing not found". Two commands throw instead, to
    // show that the bridge turns an exception into an error answer.
    std::optional<Result<nlohmann::json>> call(
        std::string_view command, nlohmann::json const& args, CommandContext const& context) override
    {
        // Counted before the command is looked at, so failing, throwing and unknown commands count
        // too, and a count of zero proves that the bridge stopped a call earlier. It is atomic
        // because workers may run calls side by side.
        ++m_calls;
        m_last_thread = std::this_thread::get_id();
        if (command == "wait") {
            // The wait below gives this lock up while it sleeps, which is what lets the test take
            // the mutex to read entered and set open.
            std::unique_lock lock(m_gate.mutex);
            m_gate.entered = true;
            m_gate.changed.notify_all();
            // Bounded, so that a bridge that ran it on the main thread fails rather than hangs.
            m_gate.changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_gate.open; });
            return nlohmann::json("waited");
        }
        if (command == "quick_throw")
            throw std::runtime_error("thrown at once");
        // The reply mirrors what the service was handed, so a test can check the label, the
        // address and the number of grants passed along. Both names share it, so the two routes
        // can be compared by thread alone.
        if (command == "echo" || command == "quick")
            return nlohmann::json { { "args", args }, { "window", context.window_label },
                { "page", context.page_url.href() }, { "grants", context.grants.size() } };
        if (command == "fail")
            return make_error("echo failed");
        if (command == "throw")
            throw std::runtime_error("thrown");
        return std::nullopt;
    }

private:
    std::atomic<int>& m_calls;
    std::atomic<std::thread::id>& m_last_thread;
    Gate& m_gate;
};

// The one window label that both grants name; an app page in "other" or "settings" is refused for
// its window alone.
constexpr std::string_view main_window[] = { "main" };
constexpr GrantSource grants[] = {
    { GrantContext::Local, {}, main_window, {} },
    { GrantContext::Remote, "https://app.example", main_window, {} },
};
// "missing" and "absent" are listed although nothing answers them, so that a call can pass the
// lists and fail later. "other" and "nope" are left out, so the lists refuse them.
constexpr CommandGrantsSource allowed[] = {
    { "plugin:echo|echo", grants },
    { "plugin:echo|fail", grants },
    { "plugin:echo|throw", grants },
    { "plugin:echo|quick", grants },
    { "plugin:echo|quick_throw", grants },
    { "plugin:echo|wait", grants },
    { "plugin:echo|missing", grants },
    { "plugin:absent|run", grants },
    { listen_command, grants },
};

// Each test gets its own fixture, so the count starts at zero and the gate is shut. No event loop
// runs: the test's thread plays the main thread.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bundle carries only a pointer to the lists, so they live in the fixture and are
        // filled before the App is built.
        m_lists = make_permissions({ allowed, {} });
        Bundle bundle;
        bundle.permissions = &m_lists;
        auto platform = std::make_unique<testing::FakePlatform>(m_record);
        // Taken before the unique_ptr moves into the Builder. It owns nothing and is used only to
        // drain the queue.
        m_platform = platform.get();
        auto app = Builder(std::move(platform))
                       .register_service(std::make_unique<EchoService>(m_calls, m_last_thread, m_gate))
                       .build(std::move(bundle), {});
        // A fatal failure in SetUp keeps the test body from running, so no test meets an empty
        // m_app.
        ASSERT_TRUE(app);
        m_app = std::move(*app);
        m_window = std::make_unique<testing::FakeWindow>("main");
    }

    // Sends one call as a page would and waits for the answer on the "main thread".
    Result<std::string> invoke(std::string command, std::string args, std::string_view page = "https://app.example/c",
        std::string_view window = "main")
    {
        // Made for this one call, so a test can pick any label. It and the answer below both
        // outlive the drain, during which the callback may write.
        testing::FakeWindow target { std::string(window) };
        std::optional<Result<std::string>> answer;
        m_app->invoke(target, InvokeRequest { std::move(command), std::move(args), *url::Url::parse(page) },
            [&answer](Result<std::string> result) { answer = std::move(result); });
        // Returns without draining if invoke() has already answered, since the condition is tested
        // before the first pass.
        drain_until([&answer] { return answer.has_value(); });
        EXPECT_TRUE(answer) << "no answer";
        // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
        // returned, so a missing answer becomes an error here.
        return answer ? std::move(*answer) : make_error("no answer");
    }

    // Runs the "main thread" until `done`, bounded by a wall-clock limit only so that a regression
    // fails instead of hanging: a count of short sleeps is no bound where sleeps are coarse or
    // return at once.
    template <class Done> void drain_until(Done done)
    {
        // A monotonic clock, so a change of the system time neither shortens nor stretches the
        // wait.
        auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Running out of time is not reported here, so callers check the outcome themselves. The
        // second test of the condition saves a sleep once the answer has come.
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            m_platform->drain();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Order matters: members are destroyed in reverse, so m_app goes before the lists, record,
    // counters and gate that were handed over by pointer or reference.
    PermissionLists m_lists;
    testing::FakePlatform::Record m_record;
    testing::FakePlatform* m_platform { nullptr };
    std::atomic<int> m_calls { 0 };
    // A default id belongs to no running thread, so it also means that the service has not been
    // called.
    std::atomic<std::thread::id> m_last_thread;
    Gate m_gate;
    std::unique_ptr<App> m_app;
    std::unique_ptr<testing::FakeWindow> m_window;
};

TEST_F(BridgeTest, a_granted_call_runs_with_the_remaining_grants_and_answers_json)
{
    auto answer = invoke("plugin:echo|echo", R"({"x": [1, "é"]})");
    ASSERT_TRUE(answer) << answer.error().message;
    auto json = nlohmann::json::parse(*answer);
    // Compared as parsed JSON, so spacing and key order in the answer do not matter.
    EXPECT_EQ(json["args"], nlohmann::json::parse(R"({"x": [1, "é"]})"));
    EXPECT_EQ(json["window"], "main");
    EXPECT_EQ(json["page"], "https://app.example/c");
    EXPECT_EQ(json["grants"], 1);
    // No arguments at all reads as an empty object.
    auto empty = invoke("plugin:echo|echo", "null");
    ASSERT_TRUE(empty);
    EXPECT_EQ(nlohmann::json::parse(*empty)["args"], nlohmann::json::object());
}

// The exact message tells where each call stopped: at the lists, at the search for the service or
// at the search for a bare command. The count is checked once, over all rows.
TEST_F(BridgeTest, refusals_never_reach_the_service)
{
    struct Refusal {
        std::string_view command, page, window, message;
    };
    // The bare name "echo" appears twice on purpose: the lists refuse it to the remote page, while
    // the local page gets past them and hears "not found".
    constexpr Refusal refusals[] = {
        { "plugin:echo|echo", "https://evil.example/", "main", "Command plugin:echo|echo not allowed by ACL" },
        { "plugin:echo|echo", "https://app.example/", "other", "Command plugin:echo|echo not allowed by ACL" },
        { "plugin:echo|other", "https://app.example/", "main", "Command plugin:echo|other not allowed by ACL" },
        // A command that answers at once passes the same check first.
        { "plugin:echo|quick", "https://evil.example/", "main", "Command plugin:echo|quick not allowed by ACL" },
        { "plugin:echo|quick", "https://app.example/", "other", "Command plugin:echo|quick not allowed by ACL" },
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
    EXPECT_EQ(m_calls, 0);
}

// These calls do reach the service. The not-found text names the command without its plugin
// prefix, an error keeps its message, and an exception gives its what() text.
TEST_F(BridgeTest, service_answers_pass_through_as_their_text)
{
    auto missing = invoke("plugin:echo|missing", "{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Command missing not found");
    auto failed = invoke("plugin:echo|fail", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "echo failed");
    auto thrown = invoke("plugin:echo|throw", "{}");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "thrown");
}

TEST_F(BridgeTest, malformed_arguments_get_the_argument_error_before_the_service)
{
    // The text alone is as long as the limit, so the eight characters around it push the whole
    // over.
    std::string const huge = R"({"x":")" + std::string(max_args_bytes, 'a') + R"("})";
    // Well-formed JSON, but 100,000 levels deep, where a parser that recurses per level could run
    // out of stack.
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    // Wrapped in an object, so that it cannot be refused merely for being an array: the 2,000
    // levels themselves must be the reason.
    std::string const deep_in_object = R"({"a":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // Brackets inside strings do not count as nesting.
    std::string const brackets_in_text = R"({"a":")" + std::string(5000, '[') + R"("})";
    for (std::string const& args : { std::string("not json"), std::string("[1,2]"), std::string("\"text\""),
             std::string("42"), std::string(""), std::string("{\"a\":"), huge, deep, deep_in_object }) {
        auto answer = invoke("plugin:echo|echo", args);
        ASSERT_FALSE(answer) << args.substr(0, 40);
        EXPECT_TRUE(answer.error().message.starts_with("invalid args for command `echo`: ")) << answer.error().message;
    }
    // Has to come before the next call, which reaches the service and raises the count to 1.
    EXPECT_EQ(m_calls, 0);
    EXPECT_TRUE(invoke("plugin:echo|echo", brackets_in_text));
}

TEST_F(BridgeTest, every_call_of_a_burst_is_answered_once)
{
    constexpr int burst = 2000;
    // A plain int is enough, since the callbacks run on this thread, either inside invoke() or
    // while the queue is drained.
    int answered = 0;
    // All 2,000 calls are made before the queue is first drained. Odd numbers are granted and even
    // ones refused, so 1,000 reach the service.
    for (int i = 0; i < burst; ++i) {
        m_app->invoke(*m_window,
            InvokeRequest {
                i % 2 ? "plugin:echo|echo" : "plugin:echo|nope", "{}", *url::Url::parse("https://app.example/") },
            [&answered](Result<std::string>) { ++answered; });
    }
    // Tests for equality, not for at least: a call answered twice could carry the count past
    // 2,000, and the check below would then fail.
    drain_until([&answered] { return answered == burst; });
    EXPECT_EQ(answered, burst);
    EXPECT_EQ(m_calls, burst / 2);
}

// Answers given within invoke(), before the main thread's queue has run, never went through the
// worker pool: a worker's answer reaches the page only from that queue.
TEST_F(BridgeTest, a_command_that_answers_at_once_runs_on_the_main_thread_within_the_call)
{
    // at_once states both whether the answer must be there when invoke() returns and whether the
    // service, if called, ran on this thread.
    struct Case {
        std::string_view name, command, args;
        bool at_once;
        std::string_view answer_has; // in the result, or in the error
    };
    // Exceeds the at-once limit by the eight characters around the text, yet a worker still
    // accepts it, as the text in its reply shows.
    std::string const large = R"({"x":")" + std::string(max_at_once_args_bytes, 'a') + R"("})";
    // Not constexpr, because one row views the string built above, which must outlive the table.
    Case const cases[] = {
        { "at_once", "plugin:echo|quick", R"({"x":1})", true, R"("x":1)" },
        { "at_once_bad_args", "plugin:echo|quick", "[1]", true, "invalid args for command `quick`" },
        { "at_once_throws", "plugin:echo|quick_throw", "{}", true, "thrown at once" },
        { "refused_at_once", "plugin:echo|quick", "{}", true, "not allowed by ACL" },
        // Its arguments too large to parse on the main thread: a worker's.
        { "at_once_with_large_args", "plugin:echo|quick", large, false, "aaaa" },
        { "worker", "plugin:echo|echo", "{}", false, R"("window":"main")" },
    };
    auto const main_thread = std::this_thread::get_id();
    for (auto const& c : cases) {
        // Cleared for each row, or the thread check below could read the id left by the row
        // before.
        m_last_thread = std::thread::id {};
        std::optional<Result<std::string>> answer;
        auto const page = c.name == "refused_at_once" ? "https://evil.example/" : "https://app.example/c";
        m_app->invoke(*m_window, InvokeRequest { std::string(c.command), std::string(c.args), *url::Url::parse(page) },
            [&answer](Result<std::string> result) { answer = std::move(result); });
        EXPECT_EQ(answer.has_value(), c.at_once) << c.name;
        drain_until([&answer] { return answer.has_value(); });
        ASSERT_TRUE(answer) << c.name;
        // The first star opens the optional, the second the Result. Value and error both become
        // one string, so all rows share the check below.
        auto const text = *answer ? **answer : answer->error().message;
        EXPECT_NE(text.find(c.answer_has), std::string::npos) << c.name << ": " << text.substr(0, 80);
        // Refused calls and bad arguments stop before the service, so the id is still the default
        // and there is no thread to compare.
        if (m_last_thread.load() != std::thread::id {}) {
            EXPECT_EQ(m_last_thread.load() == main_thread, c.at_once) << c.name;
        }
    }
}

TEST_F(BridgeTest, a_command_that_blocks_waits_on_a_worker_while_the_main_thread_answers_others)
{
    std::optional<Result<std::string>> waited;
    m_app->invoke(*m_window, InvokeRequest { "plugin:echo|wait", "{}", *url::Url::parse("https://app.example/") },
        [&waited](Result<std::string> result) { waited = std::move(result); });
    {
        // invoke() has returned although the command has not: it waits on a worker.
        std::unique_lock lock(m_gate.mutex);
        // The predicate is tested before sleeping, so it does not matter if the worker got here
        // first. Once this passes, the worker has let go of the mutex inside its own wait.
        ASSERT_TRUE(m_gate.changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_gate.entered; }));
    }
    // The service stores its id before it takes the gate's mutex, so the value is there once
    // entered was seen. This must precede the "quick" call, which overwrites it with the main
    // thread's id.
    EXPECT_NE(m_last_thread.load(), std::this_thread::get_id());
    auto quick = invoke("plugin:echo|quick", "{}");
    EXPECT_TRUE(quick);
    EXPECT_FALSE(waited);
    {
        std::scoped_lock lock(m_gate.mutex);
        m_gate.open = true;
    }
    m_gate.changed.notify_all();
    drain_until([&waited] { return waited.has_value(); });
    // Checks that an answer came and that it is a value, both needed before the double dereference
    // below.
    ASSERT_TRUE(waited && *waited);
    // The answer is serialized JSON, so the quotes around a string are part of the text.
    EXPECT_EQ(**waited, R"("waited")");
}

// One web view's history, step by step: the address judged is always the one the engine reports
// now, parsed again only when that text changes. A stale address would lend the rights of the page
// before (the app's) to the page after (another site's), or the reverse.
TEST(PageAddressCache, follows_every_change_of_the_page_and_parses_each_address_once)
{
    auto const lists = make_permissions({ allowed, {} });
    // parses says whether this step may raise the cache's counter; allowed is the verdict on a
    // call made by sender at that moment.
    struct Step {
        std::string_view name;
        std::string_view engine; // the page's address as the engine reports it ("" for none)
        std::string_view sender; // the document that makes the call
        bool allowed;
        bool parses;
    };
    // One cache runs through all rows, so their order matters. "same_page_again" parses nothing
    // only because the row before left that address in place, and "back_to_the_app" parses again
    // although its address was seen four rows earlier.
    constexpr Step steps[] = {
        { "local_first_page", "qfapp://localhost/splash.html", "qfapp://localhost/splash.html", true, true },
        { "to_the_app", "https://app.example/a", "https://app.example/a", true, true },
        { "same_page_again", "https://app.example/a", "https://app.example/a", true, false },
        { "other_path", "https://app.example/b", "https://app.example/b", true, true },
        { "same_document_hash_change", "https://app.example/b#x", "https://app.example/b#x", true, true },
        { "other_origin", "https://evil.example/b#x", "https://evil.example/b#x", false, true },
        { "same_document_on_the_other_origin", "https://evil.example/b#y", "https://evil.example/b#y", false, true },
        { "back_to_the_app", "https://app.example/b", "https://app.example/b", true, true },
        // A frame's document changes nothing of the page, and its call is not the page's.
        { "frame_of_another_origin", "https://app.example/b", "https://evil.example/frame", false, false },
        { "frame_of_the_app", "https://app.example/b", "https://app.example/frame", true, false },
        // The engine reports the next page while the old document still calls.
        { "navigation_races_the_call", "https://evil.example/", "https://app.example/b", false, true },
        { "to_a_subdomain", "https://a.app.example/", "https://a.app.example/", false, true },
        { "no_page", "", "https://app.example/b", false, true },
        { "app_after_no_page", "https://app.example/b", "https://app.example/b", true, true },
    };
    PageAddressCache cache;
    for (auto const& step : steps) {
        auto const before = cache.parses();
        auto const& page = cache.page(step.engine);
        // A change to the empty address counts as a parse too, as "no_page" expects.
        EXPECT_EQ(cache.parses() - before, step.parses ? 1u : 0u) << step.name;
        // A fresh parse of the same text is the yardstick, so a cached page must equal it whether
        // or not this step parsed.
        auto const fresh = step.engine.empty() ? std::nullopt : url::Url::parse(step.engine);
        ASSERT_EQ(page.has_value(), fresh.has_value()) << step.name;
        if (page) {
            EXPECT_EQ(page->href(), fresh->href()) << step.name;
        }
        // The sender check comes first and must say no when there is no page, because the second
        // half dereferences page. When a navigation races the call, it sees app.example against
        // evil.example and refuses.
        bool const granted = bridge_sender_is_page(step.sender, page)
            && check_command(lists, "plugin:echo|echo", "main", "main", *page).has_value();
        EXPECT_EQ(granted, step.allowed) << step.name;
    }
}

// The right to hear events is the grant of listen_command in the same table, judged by the
// window's label and its current page.
TEST_F(BridgeTest, only_pages_granted_the_listen_command_hear_events)
{
    struct Case {
        std::string_view name, window;
        std::optional<std::string_view> page;
        bool want;
    };
    // "app.example.evil" begins with the granted host, so a comparison by prefix would let it in.
    // The plain http row has the right host and fails on its scheme.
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
    // Scheme, host and port must agree, while path, query and fragment are ignored. Port 443 is
    // the default for https, so writing it out changes nothing, but 8443 makes another origin.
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
    // Each address must parse, "about:blank" and the data one included, since the results are
    // dereferenced unchecked.
    for (auto const& c : cases)
        EXPECT_EQ(sender_matches_page(*url::Url::parse(c.sender), *url::Url::parse(c.page)), c.want)
            << c.sender << " / " << c.page;
}

} // namespace
} // namespace qf
