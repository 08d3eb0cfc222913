/*
 * Checks the path from a deep-link payload to the window. The payload is JSON text holding an
 * array of URLs; the first quillfen URL supplies the token, which is decoded, encoded again into
 * the callback address and navigated to, after which the window is shown and focused. Two tables
 * feed one parameterised test, one with payloads that carry a token and one with payloads that
 * must leave the window alone. The tests at the end cover a null window, an app address that does
 * not parse and the address builder by itself.
 */
#include "fake_window.h"
#include "main/signin_handler.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

constexpr std::string_view app_address = "https://localhost:47443";
// Repeats app_address with the callback path added, so the two constants have to change together.
constexpr std::string_view callback = "navigate https://localhost:47443/auth/callback?token=";

// An empty token and no token are different outcomes: an empty one still navigates, to an address
// ending in "token=", while none expects no request at all.
struct HandlerCase {
    std::string_view name;
    std::string_view payload;
    std::optional<std::string_view> token; // as it appears in the navigated address; none = nothing happens
};

// The order counts, since the vectors are compared element by element: navigate first, then show,
// then focus.
std::vector<std::string> expected_requests(std::optional<std::string_view> token)
{
    if (!token)
        return {};
    return { std::string(callback) + std::string(*token), "show", "focus" };
}

class SigninHandler : public ::testing::TestWithParam<HandlerCase> { };

TEST_P(SigninHandler, navigates_to_the_callback_with_the_first_token_then_shows_then_focuses)
{
    auto const& c = GetParam();
    testing::FakeWindow window("main");
    perform_signin_callback(c.payload, app_address, &window);
    EXPECT_EQ(window.requests, expected_requests(c.token));
}

// The wanted token is the encoded spelling, not the decoded value. For a+b%2Bc the plus decodes to
// a space and %2B to a plus, and encoding turns them back into + and %2B. A %20 therefore comes
// out as +, and ~ as %7E, while * - . _ stay as they are. The byte %FF is not valid UTF-8, so it
// becomes U+FFFD, written %EF%BF%BD. With several tokens the first one counts, even when it is
// empty.
INSTANTIATE_TEST_SUITE_P(Tokens, SigninHandler,
    ::testing::Values(HandlerCase { "plain_token", R"(["quillfen://auth/callback?token=abcXYZ"])", "abcXYZ" },
        HandlerCase { "capital_scheme", R"(["QUILLFEN://auth/callback?token=abc"])", "abc" },
        HandlerCase { "any_host_and_path", R"(["quillfen://elsewhere/x/y?token=abc"])", "abc" },
        HandlerCase { "opaque_path", R"(["quillfen:whatever?token=abc"])", "abc" },
        HandlerCase { "first_of_two_tokens", R"(["quillfen://a?token=first&token=second"])", "first" },
        HandlerCase { "escaped_name", R"(["quillfen://a?%74oken=abc"])", "abc" },
        HandlerCase { "name_without_equals", R"(["quillfen://a?token"])", "" },
        HandlerCase { "empty_value", R"(["quillfen://a?x=1&token=&token=later"])", "" },
        HandlerCase { "empty_pieces_skipped", R"(["quillfen://a?&&token=abc&"])", "abc" },
        HandlerCase { "value_keeps_equals_signs", R"(["quillfen://a?token=a=b"])", "a%3Db" },
        HandlerCase { "plus_and_escaped_plus", R"(["quillfen://a?token=a+b%2Bc"])", "a+b%2Bc" },
        HandlerCase { "escaped_space", R"(["quillfen://a?token=a%20b"])", "a+b" },
        HandlerCase { "unreserved_marks_unchanged", R"(["quillfen://a?token=*-._~"])", "*-._%7E" },
        HandlerCase { "non_ascii_letter", "[\"quillfen://a?token=\xC3\xA9\"]", "%C3%A9" },
        HandlerCase { "json_escaped_non_ascii", R"(["quillfen://a?token=\u00e9"])", "%C3%A9" },
        HandlerCase { "lower_case_escapes_come_out_upper", R"(["quillfen://a?token=%c3%a9"])", "%C3%A9" },
        HandlerCase { "invalid_utf8_escape_replaced", R"(["quillfen://a?token=%FF"])", "%EF%BF%BD" },
        HandlerCase { "white_space_around_the_array", " \t\r\n[ \"quillfen://a?token=abc\" ]\n ", "abc" },
        HandlerCase { "first_quillfen_url_wins",
            R"(["https://localhost:47443/?token=no","quillfen://a?token=yes","quillfen://b?token=later"])", "yes" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// One bad element spoils the whole array: a number or a text that is no URL cancels the valid link
// before it. When the first quillfen URL has no token, later ones are not tried. The parameter
// name is case-sensitive, and a token in the fragment does not count. The JSON has to be strict,
// so comments, a byte order mark, a form feed or anything but white space after the array makes
// the payload worthless.
INSTANTIATE_TEST_SUITE_P(Ignored, SigninHandler,
    ::testing::Values(HandlerCase { "capital_token_name", R"(["quillfen://a?Token=abc"])", std::nullopt },
        HandlerCase { "token_in_fragment", R"(["quillfen://a#token=abc"])", std::nullopt },
        HandlerCase { "no_query", R"(["quillfen://auth/callback"])", std::nullopt },
        HandlerCase { "empty_query", R"(["quillfen://auth/callback?"])", std::nullopt },
        HandlerCase {
            "first_quillfen_url_has_no_token", R"(["quillfen://a?x=1","quillfen://b?token=abc"])", std::nullopt },
        HandlerCase { "other_scheme_only", R"(["https://localhost:47443/auth/callback?token=abc"])", std::nullopt },
        HandlerCase { "one_element_not_a_url", R"(["quillfen://a?token=abc","not a url"])", std::nullopt },
        HandlerCase { "relative_reference", R"(["/auth/callback?token=abc"])", std::nullopt },
        HandlerCase { "element_not_a_string", R"(["quillfen://a?token=abc",1])", std::nullopt },
        HandlerCase { "nested_array", R"([["quillfen://a?token=abc"]])", std::nullopt },
        HandlerCase { "empty_array", "[]", std::nullopt },
        HandlerCase { "object", R"({"url":"quillfen://a?token=abc"})", std::nullopt },
        HandlerCase { "single_string", R"("quillfen://a?token=abc")", std::nullopt },
        HandlerCase { "trailing_garbage", R"(["quillfen://a?token=abc"]x)", std::nullopt },
        HandlerCase { "trailing_comma", R"(["quillfen://a?token=abc"],)", std::nullopt },
        HandlerCase { "two_arrays", R"(["quillfen://a?token=abc"]["quillfen://b?token=d"])", std::nullopt },
        HandlerCase { "comment_before_array", R"(/*x*/["quillfen://a?token=abc"])", std::nullopt },
        HandlerCase { "byte_order_mark", "\xEF\xBB\xBF[\"quillfen://a?token=abc\"]", std::nullopt },
        HandlerCase { "form_feed_is_not_white_space", "\f[\"quillfen://a?token=abc\"]", std::nullopt },
        HandlerCase { "empty_payload", "", std::nullopt }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST(SigninHandlerWindow, a_payload_it_acts_on_is_dropped_without_a_main_window)
{
    // The payload holds a token, so only the missing window keeps the handler from acting; the
    // App-level case (another window is left alone) is in handoff_callback_test.cpp.
    constexpr std::string_view payload = R"(["quillfen://a?token=abc"])";
    ASSERT_EQ(signin_token(payload), "abc");
    // Null stands for a main window that does not exist; the call has to return without using it.
    EXPECT_NO_FATAL_FAILURE(perform_signin_callback(payload, app_address, nullptr));
}

TEST(SigninHandlerWindow, an_address_that_does_not_parse_still_shows_and_focuses)
{
    testing::FakeWindow window("main");
    // The address lacks its closing bracket, so no callback address can be made from it. Only the
    // navigation is dropped; the window still comes forward.
    perform_signin_callback(R"(["quillfen://a?token=abc"])", "https://[::1", &window);
    EXPECT_EQ(window.requests, (std::vector<std::string> { "show", "focus" }));
}

TEST(SigninCallbackAddress, is_the_app_address_then_auth_callback_then_one_token_pair)
{
    // The builder takes the token decoded and does the encoding itself. The space becomes +, the
    // plus %2B, the slash %2F, and é its two UTF-8 bytes %C3%A9, so a token cannot add a second
    // pair or a path to the address.
    auto address = signin_callback_address("https://quillfen.pro", "a b+c/é");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->href(), "https://quillfen.pro/auth/callback?token=a+b%2Bc%2F%C3%A9");
}

} // namespace
} // namespace qf
