// The bridge's page side as both backends share it: the call reader over the one table of
// messages, bare and relayed; the answers and events as the page reads them; the sender check;
// and the page script's texts, which must be the shell's own.

#include "bridge_call_cases.h"
#include "toolkit/bridge.h"
#include "toolkit/bridge_page.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using testing::BridgeCallCase;
using namespace std::string_view_literals;

class BridgeCalls : public ::testing::TestWithParam<BridgeCallCase> { };

void expect_reading(std::optional<BridgeCall> const& call, BridgeCallCase const& given)
{
    ASSERT_EQ(call.has_value(), given.reading.has_value());
    if (!call)
        return;
    EXPECT_EQ(call->id, given.reading->id);
    EXPECT_EQ(call->command, given.reading->command);
    EXPECT_EQ(call->command.size(), given.reading->command.size());
    EXPECT_EQ(call->args, given.reading->args);
}

TEST_P(BridgeCalls, are_read_as_the_page_framed_them)
{
    expect_reading(read_bridge_call(GetParam().message), GetParam());
}

TEST_P(BridgeCalls, are_read_alike_behind_a_relayed_sender)
{
    std::string const message = "https://app.example/home?q=1\n" + std::string(GetParam().message);
    auto relayed = read_relayed_bridge_call(message);
    ASSERT_EQ(relayed.has_value(), GetParam().reading.has_value());
    if (!relayed)
        return;
    EXPECT_EQ(relayed->sender, "https://app.example/home?q=1");
    expect_reading(relayed->call, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BridgePage, BridgeCalls, ::testing::ValuesIn(testing::bridge_call_cases),
    [](auto const& test) { return std::string(test.param.name); });

TEST(BridgePage, a_relayed_message_without_a_sender_line_is_no_call)
{
    EXPECT_FALSE(read_relayed_bridge_call("7\n\"c\"\n{}"));
    EXPECT_FALSE(read_relayed_bridge_call("https://app.example/"));
}

TEST(BridgePage, answers_and_events_keep_their_whole_text)
{
    EXPECT_EQ(bridge_reply_message("7", std::string("null")), "r7\n1null");
    EXPECT_EQ(bridge_reply_message("8", make_error("not allowed")), "r8\n0not allowed");
    // A command name may hold a NUL; the refusal that names it keeps all of it.
    auto const refusal = acl_refusal_message("plugin:a\0b"sv);
    EXPECT_EQ(bridge_reply_message("9", make_error(refusal)), "r9\n0Command plugin:a\0b not allowed by ACL"sv);
    // Where a message crosses as JSON, a NUL is an escape, and bytes that are not UTF-8 show.
    EXPECT_EQ(bridge_message_json("r9\n0a\0b"sv), "\"r9\\n0a\\u0000b\"");
    EXPECT_EQ(bridge_message_json("a\xFF"), "\"a\xEF\xBF\xBD\"");
    // An event's name stays on its line; the payload is the rest.
    EXPECT_EQ(bridge_event_message("deep-link://new-url", "[\"x\"]"), "edeep-link://new-url\n[\"x\"]");
    EXPECT_EQ(bridge_event_message("a\nb", "{\n}"), "ea b\n{\n}");
}

struct SenderCase {
    std::string_view name, sender;
    bool heard;
};
constexpr SenderCase sender_cases[] = {
    { "same_address", "https://app.example/home", true },
    { "other_page_of_the_origin", "https://app.example/other?x#y", true },
    { "frame_of_another_origin", "https://ads.example/frame.html", false },
    { "plain_http", "http://app.example/home", false },
    { "lookalike_host", "https://app.example.evil/home", false },
    { "subdomain", "https://www.app.example/home", false },
    { "other_port", "https://app.example:8443/home", false },
    { "local_page", "https://qfapp.localhost/splash.html", false },
    { "not_a_url", "frame", false },
    { "empty", "", false },
};

class BridgeSenders : public ::testing::TestWithParam<SenderCase> { };

TEST_P(BridgeSenders, are_heard_only_from_the_pages_origin)
{
    EXPECT_EQ(bridge_sender_is_page(GetParam().sender, url::Url::parse("https://app.example/home")), GetParam().heard);
}

INSTANTIATE_TEST_SUITE_P(BridgePage, BridgeSenders, ::testing::ValuesIn(sender_cases),
    [](auto const& test) { return std::string(test.param.name); });

TEST(BridgePage, a_window_without_a_page_with_a_host_lends_no_rights)
{
    EXPECT_FALSE(bridge_sender_is_page("https://app.example/home", std::nullopt));
    // Every non-special address serializes its origin as "null": the same address is not enough.
    EXPECT_FALSE(bridge_sender_is_page("data:text/html,x", url::Url::parse("data:text/html,x")));
    EXPECT_FALSE(bridge_sender_is_page("data:text/html,y", url::Url::parse("data:text/html,x")));
}

TEST(BridgePage, script_holds_the_transport_and_the_shells_own_texts)
{
    std::string const script = bridge_page_script("  const post = (text) => sent.push(text); // transport");
    EXPECT_TRUE(script.starts_with("(() => {\n  const post = (text) => sent.push(text); // transport\n")) << script;
    EXPECT_EQ(script.find('@'), std::string::npos) << "a mark was left unfilled";
    EXPECT_NE(script.find("const maxInFlight = 1024;"), std::string::npos);
    EXPECT_NE(script.find("const maxArgs = " + std::to_string(max_args_bytes) + ";"), std::string::npos);
    EXPECT_NE(script.find("const busy = \"too many calls in flight\";"), std::string::npos);
    EXPECT_NE(script.find("const unreadable = \"the shell sent an unreadable answer\";"), std::string::npos);
    // The page refuses oversized arguments in the words the shell uses for them.
    auto const shell_text = invalid_args_message("notify", {}, args_too_large_reason);
    auto const at = shell_text.find("notify");
    EXPECT_NE(
        script.find("const tooLarge = [\"" + shell_text.substr(0, at) + "\", \"" + shell_text.substr(at + 6) + "\"];"),
        std::string::npos);
    EXPECT_NE(script.find("enumerable: false, writable: false, configurable: false"), std::string::npos);
}

} // namespace
} // namespace qf
