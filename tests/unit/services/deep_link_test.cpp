/*
 * Checks how a link of a custom URL scheme gets from a program's start arguments to the code that
 * waits for it. The first tables test the free functions alone: picking the link out of the
 * arguments, wrapping it as an event payload, and reading the accepted schemes from JSON. The
 * later tests run DeepLinkService inside an App assembled by the DeepLinkShell fixture, with a
 * fake platform and a fake registrar in place of the system. A test has to call build() first,
 * since that sets the service, platform and registrar pointers. What the fakes were asked to do is
 * read back from platform_record and registrar_calls, which belong to the fixture.
 */
#include "fake_platform.h"
#include "services/deep_link_service.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"
#include "toolkit/permissions.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

std::vector<std::string> const quillfen_only { "quillfen" };

struct IntakeCase {
    std::string_view name;
    // The whole argument list with the program path in front, so a link that is accepted stands at
    // index 1.
    std::vector<std::string> args;
    // Empty means that the arguments must be turned down.
    std::optional<std::string> want; // the serialized deep link
};

class DeepLinkIntake : public ::testing::TestWithParam<IntakeCase> { };

TEST_P(DeepLinkIntake, takes_one_absolute_url_of_a_configured_scheme_as_the_only_argument)
{
    auto const& c = GetParam();
    auto got = deep_link_from_args(c.args, quillfen_only);
    // Has to be fatal: the next step dereferences c.want, which is only valid once both sides are
    // known to agree on having a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
        EXPECT_EQ(got->href(), *c.want);
    }
}

// The accepted rows show what parsing changes: scheme letters become lower case and outer spaces
// go, while `Auth/CB` keeps its capitals. The refused rows fix the shape at exactly two entries,
// so even a good link followed by `--x` is dropped. The scheme is compared whole, which is why
// `quillfenx` does not pass for `quillfen`. The lambda supplies test names, which googletest
// requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeepLinkIntake,
    ::testing::Values(
        IntakeCase { "sign_in_link", { "/opt/q", "quillfen://auth?token=abc" }, "quillfen://auth?token=abc" },
        IntakeCase {
            "capital_scheme_letters", { "/opt/q", "QuillFen://Auth/CB?token=x" }, "quillfen://Auth/CB?token=x" },
        IntakeCase { "surrounding_spaces_stripped_by_the_parser", { "/opt/q", " quillfen:x " }, "quillfen:x" },
        IntakeCase { "program_path_only", { "/opt/q" }, std::nullopt }, IntakeCase { "no_arguments", {}, std::nullopt },
        IntakeCase { "a_second_argument", { "/opt/q", "quillfen://auth?token=abc", "--x" }, std::nullopt },
        IntakeCase { "url_not_in_second_place", { "/opt/q", "--x", "quillfen://auth?token=abc" }, std::nullopt },
        IntakeCase { "other_scheme", { "/opt/q", "file:///C:/notes.txt" }, std::nullopt },
        IntakeCase { "web_address", { "/opt/q", "https://localhost:47443/auth/callback?token=x" }, std::nullopt },
        IntakeCase { "scheme_prefix_lookalike", { "/opt/q", "quillfenx://auth?token=x" }, std::nullopt },
        IntakeCase { "plain_file_name", { "/opt/q", "notes.txt" }, std::nullopt },
        IntakeCase { "scheme_without_colon", { "/opt/q", "quillfen" }, std::nullopt }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// Uses a link that the table above accepts, so the empty scheme list is the only possible cause of
// the refusal.
TEST(DeepLinkIntakeRule, nothing_is_taken_without_configured_schemes)
{
    std::vector<std::string> const args { "/opt/q", "quillfen://auth?token=abc" };
    EXPECT_FALSE(deep_link_from_args(args, {}));
}

TEST(DeepLinkPayload, is_a_json_array_of_the_serialization)
{
    // One input exercises two kinds of escaping. The URL serializer lowers the scheme and turns
    // the space in the query into %20 but leaves the quotes alone; JSON then puts a backslash
    // before each quote. Those backslashes are real characters in the raw string expected below.
    auto url = url::Url::parse("QUILLFEN:say\"hi\"?token=a b");
    ASSERT_TRUE(url);
    EXPECT_EQ(deep_link_event_payload(*url), R"(["quillfen:say\"hi\"?token=a%20b"])");
}

struct ConfigCase {
    std::string_view name;
    // Empty stands for a configuration without an entry for the service, which is a different case
    // from an entry with unusable text.
    std::optional<std::string_view> json;
    std::vector<std::string> want;
};

class DeepLinkConfig : public ::testing::TestWithParam<ConfigCase> { };

TEST_P(DeepLinkConfig, reads_desktop_schemes_and_nothing_else)
{
    EXPECT_EQ(configured_schemes(GetParam().json), GetParam().want);
}

// Unusable configuration gives an empty list, not an error: no entry, broken JSON, no `desktop`
// member, or a bare string where a list belongs. Inside a proper list only the bad elements drop
// out, so `[1,"quillfen",null]` still yields `quillfen`.
INSTANTIATE_TEST_SUITE_P(Cases, DeepLinkConfig,
    ::testing::Values(ConfigCase { "the_shell_record", R"({"desktop":{"schemes":["quillfen"]}})", { "quillfen" } },
        ConfigCase { "missing_entry", std::nullopt, {} }, ConfigCase { "not_json", "{desktop", {} },
        ConfigCase { "mobile_only", R"({"mobile":[{"host":"x"}]})", {} },
        ConfigCase { "schemes_not_a_list", R"({"desktop":{"schemes":"quillfen"}})", {} },
        ConfigCase { "non_strings_skipped", R"({"desktop":{"schemes":[1,"quillfen",null]}})", { "quillfen" } }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// Stands in for the system's scheme registration. It writes each request to a log as "operation
// scheme", and the test decides through two public fields whether requests fail and what
// is_registered answers.
class FakeRegistrar final : public SchemeRegistrar {
public:
    // A reference to the fixture's vector, which must outlive this object; the log therefore stays
    // with the test after the registrar is handed over.
    std::vector<std::string>& calls;
    // While set, every operation fails with this text.
    std::optional<std::string> fail_with;
    bool registered { false };

    explicit FakeRegistrar(std::vector<std::string>& c)
        : calls(c)
    {
    }
    Result<void> register_scheme(std::string_view scheme) override { return record("register " + std::string(scheme)); }
    Result<void> unregister_scheme(std::string_view scheme) override
    {
        return record("unregister " + std::string(scheme));
    }
    Result<bool> is_registered(std::string_view scheme) override
    {
        // Goes through record() first, so a set failure wins over the `registered` flag.
        auto done = record("is_registered " + std::string(scheme));
        if (!done)
            return std::unexpected(done.error());
        return registered;
    }

private:
    Result<void> record(std::string call)
    {
        // Logged before the failure check, so a request that fails still shows up in the log.
        calls.push_back(std::move(call));
        if (fail_with)
            return make_error(*fail_with);
        return {};
    }
};

constexpr std::pair<std::string_view, std::string_view> shell_plugins[] = {
    { "deep-link", R"({"desktop":{"schemes":["quillfen"]}})" },
};

// The main window's local pages may listen to events.
constexpr std::string_view main_window[] = { "main" };
// Grants the listen command to local pages of the window labelled "main". A window created under
// another label would not match this entry.
constexpr GrantSource local_grants[] = { { GrantContext::Local, {}, main_window, {} } };
constexpr CommandGrantsSource listen_allowed[] = { { listen_command, local_grants } };

// Member order matters here: app is declared after the configuration, permission lists, platform
// record and registrar log, so it is destroyed before the things it was given pointers or
// references to.
struct DeepLinkShell : ::testing::Test {
    PermissionLists listen_lists = make_permissions({ listen_allowed, {} });
    ShellConfig config;
    testing::FakePlatform::Record platform_record;
    testing::FakePlatform* platform { nullptr };
    std::vector<std::string> registrar_calls;
    FakeRegistrar* registrar { nullptr };
    std::unique_ptr<App> app;
    DeepLinkService* service { nullptr };
    std::optional<url::Url> page = url::Url::parse("https://localhost:47443/");

    void build(std::vector<std::string> args)
    {
        config.identifier = "pro.quillfen.desktop";
        config.plugins = shell_plugins;
        Bundle bundle {};
        bundle.config = &config;
        bundle.permissions = &listen_lists;
        auto owned_platform = std::make_unique<testing::FakePlatform>(platform_record);
        // The raw pointers are taken before ownership moves into the builder, as the unique_ptr is
        // null afterwards. They are valid only as long as the built app keeps the objects alive.
        platform = owned_platform.get();
        auto owned_registrar = std::make_unique<FakeRegistrar>(registrar_calls);
        registrar = owned_registrar.get();
        Builder builder(std::move(owned_platform));
        builder.register_service(std::make_unique<DeepLinkService>(std::move(owned_registrar)));
        auto built = builder.build(std::move(bundle), std::move(args));
        ASSERT_TRUE(built);
        app = std::move(*built);
        // The app returns its service under the general type; the cast gives the tests access to
        // subscribe(), intake() and current(), and would give null if another type were registered
        // under this name.
        service = dynamic_cast<DeepLinkService*>(app->service(deep_link_service_name));
    }

    // The result has two layers. An empty optional means the service has no such command, while a
    // Result holding an error means the command exists but failed.
    std::optional<Result<nlohmann::json>> command(std::string_view name, nlohmann::json args)
    {
        CommandContext context { *app, "main", *page, {} };
        return service->call(name, args, context);
    }
};

TEST_F(DeepLinkShell, a_deep_link_on_the_command_line_waits_for_the_first_handler_and_reaches_it_once)
{
    build({ "/opt/q", "quillfen://auth?token=abc" });
    // The link is already current right after build(), before anything has subscribed.
    EXPECT_EQ(service->current(), (std::vector<std::string> { "quillfen://auth?token=abc" }));

    std::vector<std::string> first;
    std::vector<std::string> second;
    // The waiting link is delivered during this first subscribe() call and then counts as handed
    // out, so the second handler starts with nothing.
    service->subscribe([&](std::string_view payload) { first.emplace_back(payload); });
    service->subscribe([&](std::string_view payload) { second.emplace_back(payload); });
    EXPECT_EQ(first, std::vector<std::string> { R"(["quillfen://auth?token=abc"])" });
    EXPECT_TRUE(second.empty());

    // A later deep link (a hand-off) reaches every handler through the event, once.
    std::vector<std::string> const handoff { "/opt/q", "quillfen://cb?token=a%20b" };
    EXPECT_TRUE(service->intake(handoff));
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first.back(), R"(["quillfen://cb?token=a%20b"])");
    EXPECT_EQ(second, std::vector<std::string> { R"(["quillfen://cb?token=a%20b"])" });
    // The newer link replaces the earlier one; current() does not accumulate.
    EXPECT_EQ(service->current(), (std::vector<std::string> { "quillfen://cb?token=a%20b" }));
}

TEST_F(DeepLinkShell, deep_links_taken_before_any_handler_are_delivered_in_order)
{
    build({ "/opt/q" });
    EXPECT_FALSE(service->current());
    std::vector<std::string> const a { "/opt/q", "quillfen://a?token=1" };
    std::vector<std::string> const b { "/opt/q", "quillfen://b?token=2" };
    std::vector<std::string> const not_a_link { "/opt/q", "notes.txt" };
    EXPECT_TRUE(service->intake(a));
    // A refused argument list returns false and must leave no trace between the two links that
    // wait.
    EXPECT_FALSE(service->intake(not_a_link));
    EXPECT_TRUE(service->intake(b));
    std::vector<std::string> got;
    service->subscribe([&](std::string_view payload) { got.emplace_back(payload); });
    EXPECT_EQ(got, (std::vector<std::string> { R"(["quillfen://a?token=1"])", R"(["quillfen://b?token=2"])" }));
}

TEST_F(DeepLinkShell, the_event_goes_to_the_pages_too)
{
    build({ "/opt/q" });
    WindowOptions options;
    // The label has to equal the one in main_window, or the listen grant would not cover this
    // window.
    options.label = "main";
    ASSERT_TRUE(app->create_window(std::move(options)));
    // The shell's own lists grant the app's pages the listen command.
    platform_record.windows.back()->current_url = url::Url::parse("qfapp://localhost/index.html");
    std::vector<std::string> const link { "/opt/q", "quillfen://auth?token=abc" };
    service->intake(link);
    // Page events are read only after the fake platform has been drained.
    platform->drain();
    ASSERT_EQ(platform_record.page_events.size(), 1u);
    EXPECT_EQ(platform_record.page_events[0].first, "deep-link://new-url");
    EXPECT_EQ(platform_record.page_events[0].second, R"(["quillfen://auth?token=abc"])");
}

TEST_F(DeepLinkShell, get_current_answers_the_list_or_null)
{
    build({ "/opt/q" });
    EXPECT_EQ(command("get_current", nlohmann::json::object())->value(), nlohmann::json(nullptr));
    // Destroys the first app before a second is built on the same fixture. The raw pointers dangle
    // from here until build() sets them again.
    app.reset();
    build({ "/opt/q", "QUILLFEN://auth?token=abc" });
    EXPECT_EQ(command("get_current", nlohmann::json::object())->value(),
        nlohmann::json::parse(R"(["quillfen://auth?token=abc"])"));
    EXPECT_FALSE(command("open_url", nlohmann::json::object())) << "not a command of this service";
}

struct SchemeNameCase {
    std::string_view name;
    // A discarded JSON value marks "leave the argument out". Null could not serve as the marker,
    // because it is a value that a caller can really pass.
    nlohmann::json protocol;
};

class DeepLinkRegistrationRefusal : public DeepLinkShell, public ::testing::WithParamInterface<SchemeNameCase> { };

TEST_P(DeepLinkRegistrationRefusal, a_name_that_is_not_a_scheme_never_reaches_the_system)
{
    build({ "/opt/q" });
    for (auto const* name : { "register", "unregister", "is_registered" }) {
        nlohmann::json args = nlohmann::json::object();
        if (!GetParam().protocol.is_discarded())
            args["protocol"] = GetParam().protocol;
        auto answer = command(name, args);
        // The command must be recognised and then answer with an error; an empty optional would
        // mean that the name was unknown.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << name;
    }
    EXPECT_TRUE(registrar_calls.empty());
}

// A scheme starts with a letter and goes on with letters, digits, plus, minus or dot; every string
// here breaks that rule. The `nul` row gives its length explicitly, since a plain literal would
// end at the zero byte and leave `a`, a valid name.
INSTANTIATE_TEST_SUITE_P(Cases, DeepLinkRegistrationRefusal,
    ::testing::Values(SchemeNameCase { "missing", nlohmann::json(nlohmann::json::value_t::discarded) },
        SchemeNameCase { "not_a_string", 7 }, SchemeNameCase { "empty", "" },
        SchemeNameCase { "leading_digit", "1quillfen" }, SchemeNameCase { "leading_plus", "+x" },
        SchemeNameCase { "path_traversal", "../../.config/autostart/x" }, SchemeNameCase { "slash", "a/b" },
        SchemeNameCase { "space", "quill fen" }, SchemeNameCase { "newline", "quillfen\nExec=x" },
        SchemeNameCase { "colon", "quillfen:" }, SchemeNameCase { "equals", "a=b" },
        SchemeNameCase { "non_ascii_letter", "quillf\xC3\xA9n" }, SchemeNameCase { "nul", std::string("a\0b", 3) }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST_F(DeepLinkShell, a_valid_scheme_name_reaches_the_registrar_in_lower_case)
{
    build({ "/opt/q" });
    EXPECT_TRUE(*command("register", { { "protocol", "Web+Quill-fen.2" } }));
    EXPECT_TRUE(*command("unregister", { { "protocol", "quillfen" } }));
    // Changed from its default of false, so that the true answer below must have come from the
    // registrar.
    registrar->registered = true;
    EXPECT_EQ(command("is_registered", { { "protocol", "quillfen" } })->value(), true);
    EXPECT_EQ(registrar_calls,
        (std::vector<std::string> { "register web+quill-fen.2", "unregister quillfen", "is_registered quillfen" }));

    // Set only after the log has been compared, because the failing call is logged as well. The
    // registrar's message must reach the caller unchanged.
    registrar->fail_with = "cannot write the desktop entry";
    auto failed = *command("register", { { "protocol", "quillfen" } });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "cannot write the desktop entry");
}

} // namespace
} // namespace qf
