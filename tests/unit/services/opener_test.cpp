/*
 * Exercises the opener at four levels: the scope rules as pure functions, the flood guard on an
 * invented clock, the service's commands against a recording fake desktop, and a built app driven
 * through invoke(). Scope tests turn JSON entries into permission lists, gather them with
 * collect_opener_scope() and question the result with is_open_allowed(). Service tests share a
 * fixture that builds an app, keeps non-owning pointers to the service and the fake opener, and
 * compares both the answer and what the fake recorded. The last parts hold opens unanswered to
 * show that other commands still finish, and check which mail addresses are refused for adding a
 * file.
 */
#include "fake_external_opener.h"
#include "fake_platform.h"
#include "services/notification_service.h"
#include "services/opener_guard.h"
#include "services/opener_messages.h"
#include "services/opener_safety.h"
#include "services/opener_scope.h"
#include "services/opener_service.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"
#include "toolkit/permissions.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace qf {
namespace {

using nlohmann::json;
using testing::FakeExternalOpener;
using testing::FakePlatform;
using namespace std::chrono_literals;

// The opener's catalogue set that the main window's capability grants with `open_url`.
CommandScope catalogue_url_scope()
{
    // The first list allows and the second, empty here, denies. nlohmann reads a braced list of
    // pairs whose first item is a string as an object, so each entry becomes {"url": "..."}.
    return { { json { { "url", "mailto:*" } }, json { { "url", "tel:*" } }, json { { "url", "http://*" } },
                 json { { "url", "https://*" } } },
        {} };
}

// Builds a scope the way a real grant does: the two JSON arrays become command scope 0 and a
// single grant points at that index. The lists and the grant are locals, so the result must not
// refer back to them once this returns.
OpenerScope scope_of(std::string_view allow, std::string_view deny = "[]")
{
    PermissionLists lists;
    lists.command_scopes.push_back(
        { json::parse(allow).get<std::vector<json>>(), json::parse(deny).get<std::vector<json>>() });
    CommandGrant grant;
    grant.scope = 0;
    CommandGrant const* grants[] = { &grant };
    return collect_opener_scope(lists, grants);
}

// ---- Scope rules ------------------------------------------------------------------------------

struct ScopeCase {
    // Also becomes the last part of the gtest name, which has to be unique within the table and
    // made of letters, digits and underscores only.
    std::string_view name;
    std::string_view allow;
    std::string_view deny;
    OpenTargetKind kind;
    std::string_view target;
    // Empty when the call names no program, which the rules treat differently from a named one: an
    // entry with "app":"firefox" admits "firefox" but not an empty value.
    std::optional<std::string_view> with;
    bool want;
};

constexpr ScopeCase scope_cases[] = {
    { "empty_scope_refuses", "[]", "[]", OpenTargetKind::Url, "https://a.example/", {}, false },
    { "url_star_crosses_slash", R"([{"url":"https://a.example/*"}])", "[]", OpenTargetKind::Url,
        "https://a.example/b/c?d", {}, true },
    { "url_match_is_case_sensitive", R"([{"url":"https://*"}])", "[]", OpenTargetKind::Url, "HTTPS://a.example/", {},
        false },
    { "url_pattern_is_whole_text", R"([{"url":"https://a.example"}])", "[]", OpenTargetKind::Url, "https://a.example/",
        {}, false },
    { "question_mark_and_class", R"([{"url":"tel:+[0-9]??"}])", "[]", OpenTargetKind::Url, "tel:+123", {}, true },
    { "question_mark_counts_characters", R"([{"url":"tel:+[0-9]??"}])", "[]", OpenTargetKind::Url, "tel:+1234", {},
        false },
    { "deny_wins", R"([{"url":"https://*"}])", R"([{"url":"https://evil.example/*"}])", OpenTargetKind::Url,
        "https://evil.example/x", {}, false },
    { "deny_with_other_program_rule_does_not_apply", R"([{"url":"https://*"}])",
        R"([{"url":"https://*","app":"firefox"}])", OpenTargetKind::Url, "https://a.example/", {}, true },
    { "default_rule_refuses_named_program", R"([{"url":"https://*"}])", "[]", OpenTargetKind::Url, "https://a.example/",
        "firefox", false },
    { "switch_on_admits_named_program", R"([{"url":"https://*","app":true}])", "[]", OpenTargetKind::Url,
        "https://a.example/", "firefox", true },
    { "switch_on_admits_no_program", R"([{"url":"https://*","app":true}])", "[]", OpenTargetKind::Url,
        "https://a.example/", {}, true },
    { "switch_off_admits_nothing", R"([{"url":"https://*","app":false}])", "[]", OpenTargetKind::Url,
        "https://a.example/", {}, false },
    { "named_program_exact", R"([{"url":"https://*","app":"firefox"}])", "[]", OpenTargetKind::Url,
        "https://a.example/", "firefox", true },
    { "named_program_letter_case", R"([{"url":"https://*","app":"firefox"}])", "[]", OpenTargetKind::Url,
        "https://a.example/", "Firefox", false },
    { "named_program_needs_a_program", R"([{"url":"https://*","app":"firefox"}])", "[]", OpenTargetKind::Url,
        "https://a.example/", {}, false },
    { "url_entry_opens_no_path", R"([{"url":"*"}])", "[]", OpenTargetKind::Path, "/etc/passwd", {}, false },
    { "path_entry_opens_no_url", R"([{"path":"*"}])", "[]", OpenTargetKind::Url, "https://a.example/", {}, false },
    { "path_star_stays_in_folder", R"([{"path":"/srv/docs/*"}])", "[]", OpenTargetKind::Path, "/srv/docs/a.txt", {},
        true },
    { "path_star_does_not_cross_slash", R"([{"path":"/srv/docs/*"}])", "[]", OpenTargetKind::Path, "/srv/docs/s/a", {},
        false },
    { "malformed_entries_grant_nothing",
        R"([{"url":5},{"url":"*","path":"*"},{"app":true},"https://*",{"url":"*","app":3}])", "[]", OpenTargetKind::Url,
        "https://a.example/", {}, false },
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(ScopeCase const& c, std::ostream* out)
{
    *out << c.name;
}

class OpenerScopeTest : public ::testing::TestWithParam<ScopeCase> { };

TEST_P(OpenerScopeTest, matches_entries_and_program_rules)
{
    auto const& c = GetParam();
    EXPECT_EQ(is_open_allowed(scope_of(c.allow, c.deny), c.kind, c.target, c.with), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OpenerScopeTest, ::testing::ValuesIn(scope_cases), [](auto const& p) { return std::string(p.param.name); });

// Checks that entries from a grant's own scope and entries listed under the opener's service name
// are merged, while another service's entries stay out.
TEST(OpenerScope, grant_entries_come_first_then_the_service_entries)
{
    PermissionLists lists;
    lists.command_scopes.push_back(catalogue_url_scope());
    lists.global_scopes.emplace(std::string(opener_service_name),
        CommandScope { { json { { "url", "ftp://*" } } }, { json { { "url", "https://blocked.example/*" } } } });
    lists.global_scopes.emplace("notification", CommandScope { { json { { "url", "gopher://*" } } }, {} });
    CommandGrant scoped;
    scoped.scope = 0;
    CommandGrant unscoped;
    CommandGrant dangling;
    // There is just one command scope, at index 0, so this index points past the end. Collecting
    // must skip it and still use the other grants.
    dangling.scope = 7;

    CommandGrant const* both[] = { &unscoped, &scoped, &dangling };
    auto const scope = collect_opener_scope(lists, both);
    EXPECT_TRUE(is_open_allowed(scope, OpenTargetKind::Url, "https://a.example/", {}));
    EXPECT_TRUE(is_open_allowed(scope, OpenTargetKind::Url, "ftp://a.example/", {}));
    EXPECT_FALSE(is_open_allowed(scope, OpenTargetKind::Url, "https://blocked.example/x", {}));
    EXPECT_FALSE(is_open_allowed(scope, OpenTargetKind::Url, "gopher://a.example/", {}));

    // The only grant here points at no scope, so the catalogue's https entry must not leak in
    // merely because it is in the lists. The service's own entries admit only ftp, hence the
    // refusal.
    CommandGrant const* none[] = { &unscoped };
    EXPECT_FALSE(is_open_allowed(collect_opener_scope(lists, none), OpenTargetKind::Url, "https://a.example/", {}));
}

// ---- The flood guard --------------------------------------------------------------------------

TEST(OpenGuard, opens_a_target_once_and_keeps_within_the_budget)
{
    // The times are handed to admit(), so the test needs no sleeping and the steps land exactly on
    // the edges of the window and of the refill.
    OpenGuard guard({ .repeat_window = 2s, .burst = 3, .refill = 1s });
    OpenGuard::Clock::time_point const t0 {};
    struct Step {
        std::chrono::milliseconds at;
        std::string_view target;
        OpenAdmission want;
    };
    // The steps run in order against one guard, so each depends on those before it. "a", "b" and
    // "c" spend the burst of 3, and "d" is refused at 40 ms. At 1000 ms "d" opens although it was
    // asked for within the last 2 s, so a refused target is not remembered as opened. At 2500 ms
    // "a" is over budget rather than repeated: the refused repeat at 1999 ms did not restart its
    // window, which ended at 2000 ms.
    Step const steps[] = {
        { 0ms, "a", OpenAdmission::Open },
        { 10ms, "a", OpenAdmission::Repeated },
        { 20ms, "b", OpenAdmission::Open },
        { 30ms, "c", OpenAdmission::Open },
        { 40ms, "d", OpenAdmission::OverBudget },
        { 50ms, "b", OpenAdmission::Repeated }, // repeats cost nothing
        { 1000ms, "d", OpenAdmission::Open }, // one open refilled per second
        { 1010ms, "e", OpenAdmission::OverBudget },
        { 1999ms, "a", OpenAdmission::Repeated },
        { 2000ms, "e", OpenAdmission::Open }, // a refill, and "a" has left the repeat window
        { 2500ms, "a", OpenAdmission::OverBudget },
        { 60000ms, "f", OpenAdmission::Open }, // a long pause refills up to the burst only
        { 60001ms, "g", OpenAdmission::Open },
        { 60002ms, "h", OpenAdmission::Open },
        { 60003ms, "i", OpenAdmission::OverBudget },
    };
    for (auto const& step : steps)
        EXPECT_EQ(guard.admit(step.target, t0 + step.at), step.want) << step.target << " at " << step.at.count();
}

// A gesture passes both the repeat check and the budget check, yet it still leaves its mark on
// both: it spends budget and restarts the target's window, which then holds back the page.
TEST(OpenGuard, a_users_gesture_always_opens_and_scripts_stay_limited)
{
    OpenGuard guard({ .repeat_window = 5s, .burst = 2, .refill = 1s });
    OpenGuard::Clock::time_point const t0 {};
    constexpr auto user = NavigationInitiator::UserGesture;
    constexpr auto page = NavigationInitiator::Page;
    struct Step {
        std::chrono::milliseconds at;
        std::string_view target;
        NavigationInitiator initiator;
        OpenAdmission want;
    };
    // The last click on "a" is at 1010 ms, so with a 5 s window the page is refused at 5500 ms and
    // admitted at 6040 ms, past 6010 ms. By then the budget is back at its burst of 2, which "a"
    // and "c" spend, leaving nothing for "d".
    Step const steps[] = {
        { 0ms, "a", user, OpenAdmission::Open },
        { 100ms, "a", page, OpenAdmission::Repeated }, // a script cannot repeat the user's open
        { 1000ms, "a", user, OpenAdmission::Open }, // the user clicks the same link again
        { 1010ms, "a", user, OpenAdmission::Open },
        { 1020ms, "b", page, OpenAdmission::OverBudget }, // the gestures used up the budget
        { 1030ms, "b", user, OpenAdmission::Open }, // an empty budget stops no person
        { 1040ms, "b", page, OpenAdmission::Repeated },
        { 5500ms, "a", page, OpenAdmission::Repeated }, // the window restarted with the last click
        { 6040ms, "a", page, OpenAdmission::Open }, { 6050ms, "c", page, OpenAdmission::Open },
        { 6060ms, "d", page, OpenAdmission::OverBudget }, // the flood limit is unchanged for scripts
    };
    for (auto const& step : steps)
        EXPECT_EQ(guard.admit(step.target, t0 + step.at, step.initiator), step.want)
            << step.target << " at " << step.at.count();
}

// ---- The service's commands -------------------------------------------------------------------

class OpenerServiceTest : public ::testing::Test {
protected:
    // Takes the raw pointers before the owning ones are moved away, because the moved-from
    // pointers are null afterwards. The app then owns the service.
    void SetUp() override
    {
        m_lists.command_scopes.push_back(catalogue_url_scope());
        m_catalogue_grant.scope = 0;
        auto opener = std::make_shared<FakeExternalOpener>();
        m_opener = opener.get();
        auto service = std::make_unique<OpenerService>(std::move(opener));
        m_service = service.get();
        Bundle bundle;
        // The bundle gets a pointer to the fixture's lists. Some tests add scopes after the app is
        // built and expect the next call to see them, so this must keep pointing at m_lists and
        // not at a temporary copy.
        bundle.permissions = &m_lists;
        auto app
            = Builder(std::make_unique<FakePlatform>(m_record)).register_service(std::move(service)).build(bundle, {});
        ASSERT_TRUE(app);
        m_app = std::move(*app);
        // The process id and the test name keep tests that run at the same time in separate
        // folders.
        m_folder = std::filesystem::path(::testing::TempDir())
            / ("opener-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run that ended before TearDown may have left under the same name,
        // so the tests start from exactly these three files.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "sub");
        for (auto const* name : { "a.txt", "b.txt", "sub/c.txt" })
            std::ofstream(m_folder / name) << "x";
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Calls the service directly with the given grants, so the matching of page and window against
    // the permissions plays no part here. Both ways of answering are folded into one returned
    // result, and tests need not know which way a command takes.
    Result<json> call(std::string_view command, json const& args, std::vector<CommandGrant const*> grants)
    {
        auto const page = url::Url::parse("https://quillfen.pro/chat");
        CommandContext const context { *m_app, "main", *page, std::move(grants) };
        // A later answer is awaited through a promise on this stack frame, which stays alive
        // because get() blocks until the callback has set it. Nothing drains the platform's main
        // loop meanwhile, so the answer must not depend on that loop. The callback has to run
        // exactly once: never would block here for good, and a second set_value() throws.
        if (m_service->answers_later(command)) {
            std::promise<Result<json>> answered;
            auto future = answered.get_future();
            m_service->call_later(
                command, args, context, [&answered](Result<json> result) { answered.set_value(std::move(result)); });
            return future.get();
        }
        auto answer = m_service->call(command, args, context);
        // An empty outer value means that the service does not know the command, which differs
        // from a known command that failed. The marker text keeps the two apart in a failing test.
        if (!answer)
            return make_error("<no such command>");
        return *answer;
    }

    Result<json> call(std::string_view command, json const& args)
    {
        return call(command, args, { &m_catalogue_grant });
    }

    // Joins without normalising, so that tests can pass paths such as "sub/../b.txt" to the
    // service exactly as a page might write them.
    std::string in_folder(std::string_view name) const { return (m_folder / name).string(); }
    // The same path as the service gives it to the desktop: "." and ".." resolved, the system's own
    // separators, no trailing separator.
    std::string full(std::string_view name) const
    {
        // A trailing separator leaves the path without a file name, and parent_path() then strips
        // it: "sub/" gives the folder's "sub", and an empty name gives the folder itself.
        auto path = (m_folder / name).lexically_normal();
        return (path.has_filename() ? path : path.parent_path()).string();
    }

    // Declared ahead of m_app because members are destroyed in reverse order: the app points at
    // these lists and must be gone first.
    PermissionLists m_lists;
    CommandGrant m_catalogue_grant;
    FakePlatform::Record m_record;
    // Not owned. It stays valid only as long as the service in m_app holds the shared pointer that
    // SetUp moved into it.
    FakeExternalOpener* m_opener { nullptr };
    OpenerService* m_service { nullptr };
    std::unique_ptr<App> m_app;
    std::filesystem::path m_folder;
};

struct OpenUrlCase {
    std::string_view name;
    std::string_view args;
    // In the fake's notation: "open" and the address, or "with", the program and the address.
    std::string_view want_opened; // empty: nothing opened
    std::string_view want_error; // empty: the call returns null
};

// Two kinds of refusal appear: a wrongly typed or missing argument is reported by its name, while
// a well-formed address outside the scope is quoted as it was sent. The attachment row matches
// mailto:* and is still refused, so passing the scope is not enough. The javascript row needs the
// x delimiter in its raw string, because the text itself contains a closing parenthesis followed
// by a quote, which would end a plain one.
constexpr OpenUrlCase open_url_cases[] = {
    { "https", R"({"url":"https://example.com/a?b=1#c"})", "open https://example.com/a?b=1#c", "" },
    { "http", R"({"url":"http://example.com/"})", "open http://example.com/", "" },
    { "mailto", R"({"url":"mailto:someone@example.com"})", "open mailto:someone@example.com", "" },
    { "tel", R"({"url":"tel:+123"})", "open tel:+123", "" },
    { "in_app_browser_is_the_default_program", R"({"url":"https://example.com/","with":"inAppBrowser"})",
        "open https://example.com/", "" },
    { "null_program_is_no_program", R"({"url":"https://example.com/","with":null})", "open https://example.com/", "" },
    { "named_program_refused", R"({"url":"https://example.com/","with":"firefox"})", "",
        "Not allowed to open url https://example.com/ with firefox" },
    { "scheme_letter_case", R"({"url":"HTTPS://example.com/"})", "", "Not allowed to open url HTTPS://example.com/" },
    { "file", R"({"url":"file:///etc/passwd"})", "", "Not allowed to open url file:///etc/passwd" },
    { "javascript", R"x({"url":"javascript:alert(1)"})x", "", "Not allowed to open url javascript:alert(1)" },
    { "custom_scheme", R"({"url":"quillfen://auth?token=x"})", "", "Not allowed to open url quillfen://auth?token=x" },
    { "smb", R"({"url":"smb://server/share"})", "", "Not allowed to open url smb://server/share" },
    { "plain_path", R"({"url":"/usr/bin/xterm"})", "", "Not allowed to open url /usr/bin/xterm" },
    { "scheme_in_the_middle", R"({"url":"file:///x?https://a"})", "", "Not allowed to open url file:///x?https://a" },
    { "mail_with_attachment", R"({"url":"mailto:a@example.com?attach=/etc/shadow"})", "",
        "Not allowed to open url mailto:a@example.com?attach=/etc/shadow" },
    { "missing_url", R"({})", "", "invalid argument `url` for command `open_url`" },
    { "url_not_text", R"({"url":["https://example.com/"]})", "", "invalid argument `url` for command `open_url`" },
    { "program_not_text", R"({"url":"https://example.com/","with":1})", "",
        "invalid argument `with` for command `open_url`" },
};

void PrintTo(OpenUrlCase const& c, std::ostream* out)
{
    *out << c.name;
}

// Uses WithParamInterface rather than TestWithParam because the fixture already derives from
// testing::Test, and a second copy of that base would make the class ambiguous.
class OpenUrlTest : public OpenerServiceTest, public ::testing::WithParamInterface<OpenUrlCase> { };

TEST_P(OpenUrlTest, catalogue_entries_open_web_mail_and_telephone_only)
{
    auto const& c = GetParam();
    auto const answer = call(open_url_command, json::parse(c.args));
    if (c.want_error.empty()) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_TRUE(answer->is_null());
        // Compares the whole vector, so a second open of the same address would fail the test as
        // well as a wrong one.
        EXPECT_EQ(m_opener->opened, std::vector<std::string> { std::string(c.want_opened) });
    } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, c.want_error);
        EXPECT_TRUE(m_opener->opened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, OpenUrlTest, ::testing::ValuesIn(open_url_cases),
    [](auto const& p) { return std::string(p.param.name); });

TEST_F(OpenerServiceTest, without_scope_entries_nothing_opens)
{
    CommandGrant unscoped;
    auto const answer = call(open_url_command, { { "url", "https://example.com/" } }, { &unscoped });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Not allowed to open url https://example.com/");
    EXPECT_TRUE(m_opener->opened.empty());
}

TEST_F(OpenerServiceTest, a_named_program_that_the_scope_admits_gets_the_address_as_its_argument)
{
    // SetUp put the catalogue at index 0, so this scope becomes index 1, which the grant below
    // refers to. The space in the address has to arrive as written and inside the one address, not
    // split into further arguments.
    m_lists.command_scopes.push_back({ { json { { "url", "https://*" }, { "app", "firefox" } } }, {} });
    CommandGrant named;
    named.scope = 1;
    auto const answer
        = call(open_url_command, { { "url", "https://example.com/?a b" }, { "with", "firefox" } }, { &named });
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(m_opener->opened, std::vector<std::string> { "with firefox https://example.com/?a b" });
}

TEST_F(OpenerServiceTest, the_desktops_failure_reaches_the_page)
{
    // Set before the call, since the fake has to fail this very open. The text must reach the
    // caller unchanged.
    m_opener->fail_with = "No application is registered as handling this file";
    auto const answer = call(open_url_command, { { "url", "tel:+1" } });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "No application is registered as handling this file");
}

TEST_F(OpenerServiceTest, a_flood_of_calls_opens_each_address_once_and_few_in_all)
{
    // A repeat within the window is answered as a success although nothing opens, so every one of
    // these calls has to succeed while the fake records one open.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(call(open_url_command, { { "url", "https://example.com/same" } }));
    EXPECT_EQ(m_opener->opened.size(), 1u);

    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        auto const url = "https://example.com/" + std::to_string(i);
        auto const answer = call(open_url_command, { { "url", url } });
        if (!answer) {
            EXPECT_EQ(answer.error().message, too_many_opens_message(url));
            ++refused;
        }
    }
    // The same-address loop has already spent one open of the burst. With a burst of B, 1 + B
    // opens in all therefore leave room for one refill while both loops run, and the lower bound
    // on refusals is the same limit seen from the other side.
    EXPECT_LE(m_opener->opened.size(), 1u + OpenGuard::Limits {}.burst);
    EXPECT_GE(refused, 2000 - static_cast<int>(OpenGuard::Limits {}.burst));
}

// The path is normalised before it is matched, so dots and doubled slashes can neither slip out of
// the granted folder nor pass as a new target, whereas the error message quotes the path as the
// caller wrote it.
TEST_F(OpenerServiceTest, open_path_checks_the_full_path_against_path_entries)
{
    auto const docs = in_folder("sub");
    m_lists.command_scopes.push_back({ { json { { "path", docs + "/*" } } }, {} });
    CommandGrant paths;
    paths.scope = 1;

    EXPECT_TRUE(call(open_path_command, { { "path", docs + "/c.txt" } }, { &paths }));
    EXPECT_TRUE(call(open_path_command, { { "path", docs + "//./c.txt" } }, { &paths })); // a repeat: opened once
    EXPECT_EQ(m_opener->opened, std::vector<std::string> { "open " + full("sub/c.txt") });

    // The first path begins with the granted folder's text but resolves to a.txt one level up. The
    // second stays below the folder but lies one folder deeper than the star reaches.
    for (auto const& outside : { docs + "/../a.txt", docs + "/deeper/c.txt", in_folder("a.txt") }) {
        auto const answer = call(open_path_command, { { "path", outside } }, { &paths });
        ASSERT_FALSE(answer) << outside;
        EXPECT_EQ(answer.error().message, "Not allowed to open path " + outside);
    }
    // The path itself is admitted, as shown above. Only the program causes the refusal, because
    // the entry has no "app".
    auto const with = call(open_path_command, { { "path", docs + "/c.txt" }, { "with", "editor" } }, { &paths });
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error().message, "Not allowed to open path " + docs + "/c.txt with editor");
    // The catalogue's URL entries open no file.
    auto const by_url_grant = call(open_path_command, { { "path", in_folder("a.txt") } });
    ASSERT_FALSE(by_url_grant);
    EXPECT_EQ(by_url_grant.error().message, "Not allowed to open path " + in_folder("a.txt"));
    // Still the single open from the start, so none of the refusals reached the desktop.
    EXPECT_EQ(m_opener->opened.size(), 1u);
}

// Four items become two reveals, one for each parent folder. "sub/" is an item to show inside its
// parent, not a folder to look into, so it joins a.txt and b.txt, and "sub/../b.txt" resolves to
// the top folder as well. The order of the groups and of their items is part of the comparison.
TEST_F(OpenerServiceTest, reveal_groups_items_by_folder)
{
    auto const answer = call(reveal_item_in_dir_command,
        { { "paths", { in_folder("a.txt"), in_folder("sub/c.txt"), in_folder("sub/../b.txt"), in_folder("sub/") } } });
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->is_null());
    std::vector<FakeExternalOpener::Reveal> const want {
        { full(""), { full("a.txt"), full("b.txt"), full("sub") } },
        { full("sub"), { full("sub/c.txt") } },
    };
    EXPECT_EQ(m_opener->revealed, want);
}

// The first four lists start with a good path and go wrong at the second item. Revealing item by
// item would already have shown a.txt, so the whole list has to be checked first, and the empty
// record after the loop confirms it.
TEST_F(OpenerServiceTest, reveal_refuses_bad_paths_before_showing_anything)
{
    struct Bad {
        json paths;
        std::string want;
    };
    // The root of the current drive on Windows.
    auto const root = std::filesystem::absolute("/").lexically_normal().string();
    Bad const cases[] = {
        { json::array({ in_folder("a.txt"), "" }), "cannot make an empty path absolute" },
        { json::array({ in_folder("a.txt"), in_folder("missing.txt") }), "path doesn't exist" },
        { json::array({ in_folder("a.txt"), "/" }), "Path doesn't have a parent: " + root },
        { json::array({ in_folder("a.txt"), 3 }), "invalid argument `paths` for command `reveal_item_in_dir`" },
        { json(in_folder("a.txt")), "invalid argument `paths` for command `reveal_item_in_dir`" },
    };
    for (auto const& c : cases) {
        auto const answer = call(reveal_item_in_dir_command, { { "paths", c.paths } });
        ASSERT_FALSE(answer) << c.paths.dump();
        EXPECT_EQ(answer.error().message, c.want);
    }
    EXPECT_TRUE(m_opener->revealed.empty());
    auto const missing = call(reveal_item_in_dir_command, json::object());
    ASSERT_FALSE(missing);

    // Set only after the bad paths are done, so that their messages come from the service's own
    // checks. This path exists and passes those checks, and the error therefore has to be the
    // desktop's, handed on as it is.
    m_opener->fail_with = convert_path_message(in_folder("a.txt"));
    auto const unconvertible = call(reveal_item_in_dir_command, { { "paths", { in_folder("a.txt") } } });
    ASSERT_FALSE(unconvertible);
    EXPECT_EQ(unconvertible.error().message, "Failed to convert path '" + in_folder("a.txt") + "' to ITEMIDLIST");
}

TEST_F(OpenerServiceTest, unknown_commands_are_not_the_services)
{
    // Checks the outer value only: an error result inside it would still count as an answer and
    // fail this test. "open" is close to "open_url", so names must match in full.
    EXPECT_FALSE(m_service->call(
        "open", json::object(), CommandContext { *m_app, "main", *url::Url::parse("https://quillfen.pro/"), {} }));
}

// ---- Slow opens hold no worker ------------------------------------------------------------------

// A desktop that takes its time: every open waits, unanswered, until the test lets them all go.
class HeldOpener final : public ExternalOpener {
public:
    void open(std::string, OpenDone done) override { hold(std::move(done)); }
    void open_with(std::string, std::string, OpenDone done) override { hold(std::move(done)); }
    Result<void> reveal(std::string const&, std::vector<std::string> const&) override { return {}; }

    // Blocks without draining the platform's main loop, so the opens have to reach this object
    // without that loop's help. The predicate also covers opens that arrived before the wait
    // began.
    void wait_for_held(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held.size() >= count; });
    }

    // Takes the callbacks out under the lock and runs them after it is released. A callback that
    // led to another open would come back into hold(), which locks the same non-recursive mutex
    // and would deadlock. The swap also ensures that no callback runs twice.
    void release_all()
    {
        std::vector<OpenDone> held;
        {
            std::scoped_lock lock(m_mutex);
            held.swap(m_held);
        }
        for (auto& done : held)
            done({});
    }

private:
    // The callback is stored under the lock, so a waiter cannot miss it between testing its
    // predicate and going to sleep. Notifying after the inner block ends lets the woken thread
    // take the mutex at once.
    void hold(OpenDone done)
    {
        {
            std::scoped_lock lock(m_mutex);
            m_held.push_back(std::move(done));
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<OpenDone> m_held;
};

// Drops each toast, so the notify command can finish without a desktop to show anything.
class SilentNotifier final : public Notifier {
public:
    void show(ToastRequest) override { }
    unsigned system_major_version() const override { return 10; }
};

constexpr std::string_view main_window[] = { "main" };
constexpr GrantSource app_grants[] = {
    { GrantContext::Remote, "https://quillfen.pro", main_window, {}, R"({"allow": [{"url": "https://*"}]})" },
};
// Both commands share one grant, tied to the main window and the https page used below. The names
// are the full ones that invoke() receives, with the service in front, and must match those passed
// to send().
constexpr CommandGrantsSource slow_open_commands[] = {
    { "plugin:opener|open_url", app_grants },
    { "plugin:notification|notify", app_grants },
};

// The lists, the configuration and the record are declared before the app, so they outlive it.
// This matters because the bundle carries only pointers to the first two.
TEST(SlowOpens, hold_no_worker_while_other_commands_are_answered)
{
    auto lists = make_permissions({ slow_open_commands, {} });
    ShellConfig config;
    config.identifier = "pro.quillfen.desktop";
    Bundle bundle;
    bundle.permissions = &lists;
    bundle.config = &config;
    auto opener = std::make_shared<HeldOpener>();
    FakePlatform::Record record;
    auto platform = std::make_unique<FakePlatform>(record);
    auto* fake = platform.get();
    // The hour-long limit keeps the service's own timeout from answering an open while the test
    // still holds it, which would spoil the check that no open has been answered. The test keeps
    // its share of the opener so that it can release the held callbacks later.
    auto app = Builder(std::move(platform))
                   .register_service(std::make_unique<OpenerService>(
                       opener, OpenerService::Options { .open_timeout = std::chrono::hours(1) }))
                   .register_service(std::make_unique<NotificationService>(std::make_unique<SilentNotifier>()))
                   .build(std::move(bundle), {});
    ASSERT_TRUE(app);
    testing::FakeWindow window("main");
    auto const page = *url::Url::parse("https://quillfen.pro/chat");
    // The callback keeps a reference to the caller's vector, which therefore has to live until the
    // answer arrives. It appends without a lock, so answers must be delivered on the test's own
    // thread, as they are when drain() hands them out.
    auto send = [&](std::string command, std::string args, std::vector<Result<std::string>>& answers) {
        (*app)->invoke(window, InvokeRequest { std::move(command), std::move(args), page },
            [&answers](Result<std::string> answer) { answers.push_back(std::move(answer)); });
    };
    // Bounded only so that a shell that regresses fails instead of hanging the test run.
    auto drain_until = [&](auto done) {
        auto const give_up = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            fake->drain();
            std::this_thread::sleep_for(1ms);
        }
        // Asks once more instead of reporting the timeout, so a condition met by the last drain
        // still counts as success.
        return done();
    };

    // More slow opens than there are workers, each to its own address.
    std::vector<Result<std::string>> opened;
    // This also has to fit the flood guard's budget, and the addresses have to differ. An open
    // refused or skipped as a repeat never reaches the opener, and the wait for four held opens
    // would not end.
    constexpr std::size_t slow_opens = 4;
    for (std::size_t i = 0; i < slow_opens; ++i)
        send("plugin:opener|open_url", R"({"url": "https://example.com/)" + std::to_string(i) + R"("})", opened);
    // All the opens must be held before the first notification is sent. Otherwise the
    // notifications could be answered before the opens were in the way, and the test would prove
    // nothing.
    opener->wait_for_held(slow_opens);

    std::vector<Result<std::string>> notified;
    for (int i = 0; i < 100; ++i)
        send("plugin:notification|notify", R"({"options": {"title": "t"}})", notified);
    ASSERT_TRUE(drain_until([&] { return notified.size() == 100; })) << "notifications waited behind the opens";
    for (auto const& answer : notified) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, "null");
    }
    // Nothing has been released yet, so an answer here would mean that an open was reported as
    // done before the desktop confirmed it.
    EXPECT_TRUE(opened.empty()) << "the opens were answered before the desktop took them";

    opener->release_all();
    ASSERT_TRUE(drain_until([&] { return opened.size() == slow_opens; }));
    for (auto const& answer : opened) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, "null");
    }
}

// Mail programs read a mailto address in different ways: some split fields at "&" or ";", some
// read on past "#", some decode before splitting. Each of these asks some mail program for a file.
struct MailCase {
    char const* name;
    char const* address;
    // Expected from is_mail_with_attachment(); is_safe_external_target() has to give the opposite
    // for every row.
    bool refused;
};

// The twice-encoded row shows why one round of decoding is not enough: %2526 becomes %26 and then
// an ampersand, while %253D becomes %3D and then an equals sign. The accepted rows mark the other
// side: the whole field name has to match, so "attached" passes, as do "Attachments" and "file"
// inside values. The rule is for mail only, so a web address may carry an attach field.
MailCase const mail_cases[] = {
    { "attach_in_query", "mailto:a@example.com?attach=/etc/shadow", true },
    { "attachment_in_query", "mailto:a@example.com?subject=x&attachment=/etc/shadow", true },
    { "file_in_query", "mailto:a@example.com?file=/etc/shadow", true },
    { "upper_case", "mailto:a@example.com?ATTACH=/etc/shadow", true },
    { "mixed_case_file", "mailto:a@example.com?subject=x&FiLe=/etc/shadow", true },
    { "after_hash", "mailto:a@example.com?subject=x#&attach=/etc/shadow", true },
    { "hash_without_query", "mailto:a@example.com#attach=/etc/shadow", true },
    { "hash_then_query", "mailto:a@example.com#?attachment=/etc/shadow", true },
    { "percent_encoded_name", "mailto:a@example.com?%61ttach=/etc/shadow", true },
    { "percent_encoded_upper", "mailto:a@example.com?%41%54%54%41%43%48=/etc/shadow", true },
    { "percent_encoded_separator", "mailto:a@example.com?subject=x%26attach=/etc/shadow", true },
    { "encoded_question_mark_in_address", "mailto:a@example.com%3Fattach=/etc/shadow", true },
    { "twice_encoded", "mailto:a@example.com?subject=x%2526attach%253D/etc/shadow", true },
    { "semicolon_separator", "mailto:a@example.com?subject=x;attach=/etc/shadow", true },
    { "space_before_equals", "mailto:a@example.com?attach%20=/etc/shadow", true },
    { "space_before_name", "mailto:a@example.com?subject=x&%20attach=/etc/shadow", true },
    { "name_without_value", "mailto:a@example.com?attach", true },
    { "plain_address", "mailto:a@example.com", false },
    { "subject_and_body", "mailto:a@example.com?subject=Attachments&body=see%20the%20file%20list", false },
    { "field_name_containing_attach", "mailto:a@example.com?subject=x&attached=no", false },
    { "fragment_without_fields", "mailto:a@example.com?subject=hi#top", false },
    { "web_address", "https://example.com/?attach=/etc/shadow", false },
};

void PrintTo(MailCase const& c, std::ostream* out)
{
    *out << c.name;
}

class MailAttachmentTest : public ::testing::TestWithParam<MailCase> { };

TEST_P(MailAttachmentTest, any_reading_that_adds_a_file_is_refused)
{
    auto const& c = GetParam();
    auto const address = url::Url::parse(c.address);
    // Each row has to parse, and the assertion stops the test before a failed parse is
    // dereferenced. The checks work on the parsed address, which is why failures print its href()
    // rather than the text in the table.
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_mail_with_attachment(*address), c.refused) << address->href();
    EXPECT_EQ(is_safe_external_target(*address), !c.refused) << address->href();
}

INSTANTIATE_TEST_SUITE_P(Addresses, MailAttachmentTest, ::testing::ValuesIn(mail_cases),
    [](auto const& p) { return std::string(p.param.name); });

} // namespace
} // namespace qf
