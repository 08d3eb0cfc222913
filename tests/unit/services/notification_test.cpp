/*
 * Checks how a notification request in JSON becomes a toast that is handed to the system.
 * read_notification_options() validates the JSON, make_toast() turns the result into a
 * ToastRequest with its XML, and toast_audio() translates the sound name. These are first tested
 * directly through tables. The last part builds an App around NotificationService and sends
 * commands to it as a page would, while a RecordingNotifier keeps the toasts instead of showing
 * them. Errors in the options have to stop a request before it gets to the notifier.
 */
#include "fake_platform.h"
#include "fake_window.h"
#include "services/notification_service.h"
#include "services/toast_xml.h"
#include "toolkit/app.h"
#include "toolkit/bridge.h"

#include <gtest/gtest.h>
#include <mutex>

namespace qf {
namespace {

struct ToastCase {
    std::string_view name;
    std::string_view options; // the `options` argument as JSON
    // Selects the template: 6 gives the legacy one, 7 and 10 the generic one.
    unsigned system_major_version;
    std::string_view want_xml;
};

// The XML is compared as a whole, so element order and attributes are fixed. There are always
// three text elements: title, an empty one, then body, which is empty too if none was given. Sound
// has three outcomes: no audio element for `Default`, a `src` for a known name, and
// `silent="true"` for no name or an unknown one. `Alarm1` counts as unknown although `Alarm10` is
// known. Markup characters are escaped once, so `<` becomes `&lt;` and not `&amp;lt;`.
constexpr ToastCase toast_cases[] = {
    { "title_and_body_only_is_silent", R"({"title":"Hi","body":"there"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3">there</text></binding></visual><audio silent="true"/></toast>)" },
    { "Default_plays_the_system_sound", R"({"title":"Hi","body":"there","sound":"Default"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3">there</text></binding></visual></toast>)" },
    { "lower_case_default_is_silent", R"({"title":"Hi","sound":"default"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio silent="true"/></toast>)" },
    { "Call3_is_a_looping_sound_without_other_attributes", R"({"title":"Hi","sound":"Call3"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio src="ms-winsoundevent:Notification.Looping.Call3"/></toast>)" },
    { "IM_is_a_plain_sound", R"({"title":"Hi","sound":"IM"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio src="ms-winsoundevent:Notification.IM"/></toast>)" },
    { "Alarm1_is_not_in_the_table", R"({"title":"Hi","sound":"Alarm1"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio silent="true"/></toast>)" },
    { "missing_title_shows_the_display_name", R"({"body":"b"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Quillfen</text>)"
        R"(<text id="2"></text><text id="3">b</text></binding></visual><audio silent="true"/></toast>)" },
    { "markup_characters_become_the_five_entities", R"({"title":"a<b & \"c\" 'd'>","body":"x&y"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
        R"(<text id="1">a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;</text><text id="2"></text>)"
        R"(<text id="3">x&amp;y</text></binding></visual><audio silent="true"/></toast>)" },
    { "non_ascii_text_is_left_alone", R"({"title":"Grüße ✓"})", 10,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Grüße ✓</text>)"
        R"(<text id="2"></text><text id="3"></text></binding></visual><audio silent="true"/></toast>)" },
    { "system_6_uses_the_legacy_template", R"({"title":"Hi"})", 6,
        R"(<toast duration="short"><visual><binding template="ToastText04"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio silent="true"/></toast>)" },
    { "system_7_uses_the_generic_template", R"({"title":"Hi"})", 7,
        R"(<toast duration="short"><visual><binding template="ToastGeneric"><text id="1">Hi</text><text id="2"></text>)"
        R"(<text id="3"></text></binding></visual><audio silent="true"/></toast>)" },
};

class ToastXml : public ::testing::TestWithParam<ToastCase> { };

TEST_P(ToastXml, builds_the_document)
{
    auto const& c = GetParam();
    auto options = read_notification_options(nlohmann::json::parse(c.options));
    // Fatal because the options are dereferenced next; the reader's message is printed to explain
    // a failure.
    ASSERT_TRUE(options) << options.error().message;
    // The display name passed here is also the title of a toast whose options have none, as the
    // row `missing_title_shows_the_display_name` expects.
    auto toast = make_toast(*options, "pro.quillfen.desktop", "Quillfen", c.system_major_version);
    EXPECT_EQ(toast.xml, c.want_xml);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToastXml, ::testing::ValuesIn(toast_cases), [](auto const& test) { return std::string(test.param.name); });

// A known name carries two translations, an event for the toast XML and a sound theme name. Lookup
// allows for no variation: `DEFAULT`, `Mail` with a trailing space and `Alarm11` all end up
// silent, just like an absent or empty name.
TEST(ToastSoundTable, names_are_compared_exactly_and_map_to_theme_sounds)
{
    EXPECT_EQ(toast_audio(std::nullopt).sound, ToastSound::Silent);
    EXPECT_EQ(toast_audio("").sound, ToastSound::Silent);
    EXPECT_EQ(toast_audio("Default").sound, ToastSound::SystemDefault);
    EXPECT_EQ(toast_audio("DEFAULT").sound, ToastSound::Silent);
    EXPECT_EQ(toast_audio("Mail ").sound, ToastSound::Silent);
    EXPECT_EQ(toast_audio("Alarm11").sound, ToastSound::Silent);
    auto const alarm10 = toast_audio("Alarm10");
    EXPECT_EQ(alarm10.sound, ToastSound::Named);
    EXPECT_EQ(alarm10.event, "ms-winsoundevent:Notification.Looping.Alarm10");
    EXPECT_EQ(alarm10.theme_name, "alarm-clock-elapsed");
    auto const sms = toast_audio("SMS");
    EXPECT_EQ(sms.event, "ms-winsoundevent:Notification.SMS");
    EXPECT_EQ(sms.theme_name, "message-new-instant");
    EXPECT_EQ(toast_audio("Call").theme_name, "phone-incoming-call");
}

// Covers three rules at once: ids may be negative, `tag` and `data` are skipped without an error
// even though nothing reads them, and a null member counts as not given, so `silent` stays empty.
TEST(NotificationOptionsReader, accepts_every_member_and_ignores_unknown_ones)
{
    auto options = read_notification_options(nlohmann::json::parse(R"({
        "id": -5, "channelId": "c", "title": "t", "body": "b", "schedule": {"at": 1}, "largeBody": "l",
        "summary": "s", "actionTypeId": "a", "group": "g", "groupSummary": true, "sound": "IM",
        "inboxLines": ["x", "y"], "icon": "i", "largeIcon": "li", "iconColor": "#fff", "attachments": [],
        "extra": {"k": 1}, "ongoing": false, "autoCancel": true, "silent": null, "tag": 7, "data": {}
    })"));
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->id, -5);
    EXPECT_EQ(options->channel_id, "c");
    EXPECT_EQ(options->inbox_lines, (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(options->group_summary, true);
    EXPECT_EQ(options->auto_cancel, true);
    EXPECT_FALSE(options->silent);
    EXPECT_EQ(options->sound, "IM");
}

// One member of the wrong type rejects the whole request, and the message must name that member in
// backticks so that the caller can find it.
TEST(NotificationOptionsReader, names_the_member_of_the_wrong_type)
{
    struct Bad {
        std::string_view json;
        std::string_view member;
    };
    // For `id` a number is not enough: 1.5 is no integer, and 4294967296 is 2 to the power of 32,
    // one more than 32 bits can hold. A single number among the `inboxLines` spoils the list; it
    // is not skipped.
    constexpr Bad bad[] = {
        { R"({"title": 5})", "`title`" },
        { R"({"body": ["x"]})", "`body`" },
        { R"({"sound": true})", "`sound`" },
        { R"({"id": 1.5})", "`id`" },
        { R"({"id": 4294967296})", "`id`" },
        { R"({"inboxLines": ["a", 1]})", "`inboxLines`" },
        { R"({"extra": []})", "`extra`" },
        { R"({"silent": "yes"})", "`silent`" },
    };
    for (auto const& c : bad) {
        auto options = read_notification_options(nlohmann::json::parse(c.json));
        ASSERT_FALSE(options) << c.json;
        EXPECT_NE(options.error().message.find(c.member), std::string::npos) << options.error().message;
    }
    // The options themselves must be an object, so an array and null are refused even though no
    // member is at fault.
    EXPECT_FALSE(read_notification_options(nlohmann::json::parse("[]")));
    EXPECT_FALSE(read_notification_options(nlohmann::json::parse("null")));
}

// Keeps each toast instead of showing it. The records live in a separate struct because the
// notifier is given away to the service, while the test still needs to read what it received.
class RecordingNotifier final : public Notifier {
public:
    struct Record {
        std::mutex mutex;
        std::vector<ToastRequest> toasts;
    };
    explicit RecordingNotifier(Record& record)
        : m_record(record)
    {
    }
    void show(ToastRequest toast) override
    {
        // Keeps pushes apart if show() is called from more than one thread.
        std::scoped_lock lock(m_record.mutex);
        m_record.toasts.push_back(std::move(toast));
    }
    // A fixed version, so the toasts do not depend on the machine that runs the tests.
    unsigned system_major_version() const override { return 10; }

private:
    Record& m_record;
};

// The service inside a built shell, as the bridge calls it.
class NotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.identifier = "pro.quillfen.desktop";
        m_config.display_name = "Quillfen";
        Bundle bundle;
        bundle.config = &m_config;
        auto service = std::make_unique<NotificationService>(std::make_unique<RecordingNotifier>(m_toasts));
        // Taken before the service moves into the builder; the pointer does not own it.
        m_service = service.get();
        auto app = Builder(std::make_unique<testing::FakePlatform>(m_platform))
                       .register_service(std::move(service))
                       .build(std::move(bundle), {});
        // SetUp() stops here if building fails, and googletest then skips the test body, so no
        // test runs with a null app.
        ASSERT_TRUE(app);
        m_app = std::move(*app);
    }

    // Takes the arguments as JSON text. An empty optional in the answer means an unknown command,
    // and an error inside it means a known command that failed.
    std::optional<Result<nlohmann::json>> call(std::string_view command, std::string_view args)
    {
        auto const page = url::Url::parse("https://app.example/");
        CommandContext context { *m_app, "main", *page, {} };
        return m_service->call(command, nlohmann::json::parse(args), context);
    }

    // The configuration and both records are declared before m_app and so are destroyed after it;
    // the app's parts hold pointers and references to them.
    ShellConfig m_config;
    testing::FakePlatform::Record m_platform;
    RecordingNotifier::Record m_toasts;
    NotificationService* m_service { nullptr };
    std::unique_ptr<App> m_app;
};

// Follows one request from the command to the notifier. The identifier and display name come from
// the configuration set in SetUp(), not from the page's options.
TEST_F(NotificationServiceTest, notify_hands_one_toast_under_the_identifier_and_answers_null)
{
    auto answer = call("notify", R"({"options": {"title": "Hi", "body": "there", "sound": "Mail"}})");
    // Tests both layers, that the command exists and that it succeeded, before the value is read.
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->is_null());
    ASSERT_EQ(m_toasts.toasts.size(), 1u);
    auto const& toast = m_toasts.toasts[0];
    EXPECT_EQ(toast.app_id, "pro.quillfen.desktop");
    EXPECT_EQ(toast.app_name, "Quillfen");
    EXPECT_EQ(toast.title, "Hi");
    EXPECT_EQ(toast.body, "there");
    EXPECT_EQ(toast.sound, ToastSound::Named);
    // The same request carries both forms of the sound, the theme name here and the event inside
    // the XML below.
    EXPECT_EQ(toast.sound_theme_name, "message-new-email");
    EXPECT_NE(toast.xml.find("Notification.Mail"), std::string::npos);
}

TEST_F(NotificationServiceTest, unreadable_options_fail_with_the_argument_error_and_show_nothing)
{
    // The argument is missing, null, not an object, or has a bad member. All four must give an
    // error with the same beginning, which names the argument and the command; the reason follows
    // after it.
    for (auto args : { R"({})", R"({"options": null})", R"({"options": "Hi"})", R"({"options": {"title": 1}})" }) {
        auto answer = call("notify", args);
        ASSERT_TRUE(answer) << args;
        ASSERT_FALSE(*answer) << args;
        EXPECT_TRUE((*answer).error().message.starts_with("invalid args `options` for command `notify`: "))
            << (*answer).error().message;
    }
    // Checked after the loop, so it covers all four attempts together.
    EXPECT_TRUE(m_toasts.toasts.empty());
}

// The two commands answer in different types: the request gives the string "granted", the query
// the boolean true.
TEST_F(NotificationServiceTest, permission_is_always_granted)
{
    auto requested = call("request_permission", "{}");
    ASSERT_TRUE(requested && *requested);
    EXPECT_EQ(**requested, "granted");
    auto granted = call("is_permission_granted", "{}");
    ASSERT_TRUE(granted && *granted);
    EXPECT_EQ(**granted, true);
}

// An unknown command must give an empty optional, not an error. `Notify` is in the list because
// command names are case-sensitive.
TEST_F(NotificationServiceTest, granted_commands_it_does_not_implement_are_unknown)
{
    for (auto command : { "cancel", "batch", "show", "create_channel", "permission_state", "Notify" })
        EXPECT_FALSE(call(command, "{}")) << command;
}

} // namespace
} // namespace qf
