/*
 * Runs decide_navigation() over a table of addresses and checks both halves of its verdict:
 * whether the window may go there, and which address, if one at all, is passed to another program.
 * An address is parsed first, so the rules see the parser's normal form and not the text as typed.
 * The separate tests after the table cover an empty app host, very long or malformed addresses,
 * and hosts that the parser turns down before a decision is made.
 */
#include "main/navigation_decision.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

namespace qf {
namespace {

using enum NavigationOutcome;

// A bare host in lower case, without scheme or port, because it is compared with the parsed host,
// which the parser has already folded to lower case.
constexpr std::string_view app = "quillfen.pro";

struct NavCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string_view name;
    std::string_view app_host;
    std::string_view url;
    NavigationOutcome want;
    // Left empty for Allow and Refuse, where the test then requires that the verdict carries no
    // external address either.
    std::string_view handed_on {}; // what external open receives, for OpenExternally
};

constexpr NavCase nav_cases[] = {
    // The splash page, on either form of the local asset origin, whatever the query.
    { "splash_custom_scheme", app, "qfapp://localhost/splash.html", Allow },
    { "splash_https_form", app, "https://qfapp.localhost/splash.html", Allow },
    { "splash_with_query_and_fragment", app, "qfapp://localhost/splash.html?a=1#top", Allow },
    { "splash_https_form_with_port", app, "https://qfapp.localhost:8443/splash.html", Allow },
    // Anything else on the local origin leaves; the private scheme is never handed on.
    { "index_on_custom_scheme_opens_nothing", app, "qfapp://localhost/index.html", Refuse },
    { "index_on_https_form_opens_externally", app, "https://qfapp.localhost/index.html", OpenExternally,
        "https://qfapp.localhost/index.html" },
    { "splash_path_letter_case", app, "qfapp://localhost/Splash.html", Refuse },
    { "splash_path_trailing_slash", app, "qfapp://localhost/splash.html/", Refuse },
    { "splash_path_percent_encoded", app, "qfapp://localhost/%73plash.html", Refuse },
    { "splash_custom_scheme_host_letter_case", app, "qfapp://LOCALHOST/splash.html", Refuse },
    { "splash_custom_scheme_other_host", app, "qfapp://evil/splash.html", Refuse },
    { "splash_custom_scheme_without_host", app, "qfapp:/splash.html", Refuse },
    { "splash_https_on_plain_localhost", app, "https://localhost/splash.html", OpenExternally,
        "https://localhost/splash.html" },
    { "splash_local_host_over_http", app, "http://qfapp.localhost/splash.html", OpenExternally,
        "http://qfapp.localhost/splash.html" },
    { "splash_on_app_host_allowed_as_app", app, "https://quillfen.pro/splash.html", Allow },
    { "splash_on_foreign_host", app, "https://evil.example/splash.html", OpenExternally,
        "https://evil.example/splash.html" },

    // The app host over HTTPS: port, user information, query and fragment play no part.
    { "app_root", app, "https://quillfen.pro/", Allow },
    { "app_with_port", app, "https://quillfen.pro:8443/chat", Allow },
    { "app_with_query_and_fragment", app, "https://quillfen.pro/c?id=7#m3", Allow },
    { "app_with_user_info", app, "https://user:pw@quillfen.pro/", Allow },
    { "app_host_letter_case_folded_by_parsing", app, "HTTPS://QuillFen.PRO/x", Allow },
    { "app_host_percent_escape_decoded_by_parsing", app, "https://quillfen%2Epro/", Allow },
    { "app_over_http", app, "http://quillfen.pro/", OpenExternally, "http://quillfen.pro/" },
    { "app_over_wss", app, "wss://quillfen.pro/", Refuse },
    { "app_over_ftp", app, "ftp://quillfen.pro/", Refuse },

    // Subdomains at any depth; look-alikes before and after the app host leave.
    { "subdomain", app, "https://a.quillfen.pro/", Allow },
    { "deep_subdomain", app, "https://x.y.z.quillfen.pro/p?q", Allow },
    { "subdomain_over_http", app, "http://a.quillfen.pro/", OpenExternally, "http://a.quillfen.pro/" },
    { "lookalike_prefix_letter", app, "https://xquillfen.pro/", OpenExternally, "https://xquillfen.pro/" },
    { "lookalike_prefix_hyphen", app, "https://evil-quillfen.pro/", OpenExternally, "https://evil-quillfen.pro/" },
    { "lookalike_suffix_label", app, "https://quillfen.pro.evil.example/", OpenExternally,
        "https://quillfen.pro.evil.example/" },
    { "lookalike_suffix_letter", app, "https://quillfen.prox/", OpenExternally, "https://quillfen.prox/" },
    { "shorter_host", app, "https://fen.pro/", OpenExternally, "https://fen.pro/" },
    { "trailing_dot_not_trimmed", app, "https://quillfen.pro./", OpenExternally, "https://quillfen.pro./" },
    { "app_host_in_path_only", app, "https://evil.example/quillfen.pro", OpenExternally,
        "https://evil.example/quillfen.pro" },
    { "app_host_as_user_info", app, "https://quillfen.pro@evil.example/", OpenExternally,
        "https://quillfen.pro@evil.example/" },

    // IP addresses match only an app host that is that address, in any spelling the parser folds.
    { "ipv4_foreign", app, "https://93.184.216.34/", OpenExternally, "https://93.184.216.34/" },
    { "ipv4_app_host", "127.0.0.1", "https://127.0.0.1:47443/", Allow },
    { "ipv4_app_host_decimal_spelling", "127.0.0.1", "https://2130706433/", Allow },
    { "ipv4_app_host_over_http", "127.0.0.1", "http://127.0.0.1/", OpenExternally, "http://127.0.0.1/" },
    { "ipv4_other_address", "127.0.0.1", "https://127.0.0.2/", OpenExternally, "https://127.0.0.2/" },
    { "ipv6_app_host", "[::1]", "https://[0:0::1]:47443/", Allow },
    { "ipv6_foreign", app, "https://[::1]/", OpenExternally, "https://[::1]/" },
    { "loopback_app_host_with_port", "localhost", "https://localhost:47443/app", Allow },
    { "loopback_app_host_subdomain", "localhost", "https://a.localhost/", Allow },
    { "loopback_app_host_lookalike", "localhost", "https://evillocalhost/", OpenExternally, "https://evillocalhost/" },

    // Schemes without a host: mail and telephone go to their programs, the rest opens nothing.
    { "mailto", app, "mailto:someone@example.com?subject=Hi", OpenExternally, "mailto:someone@example.com?subject=Hi" },
    { "tel", app, "tel:+49-30-1234567", OpenExternally, "tel:+49-30-1234567" },
    { "mailto_attach", app, "mailto:a@example.com?attach=/home/u/.ssh/id_rsa", Refuse },
    { "mailto_attachment_escaped_mixed_case", app, "mailto:a@example.com?subject=x&ATT%61chment=file:///etc/passwd",
        Refuse },
    { "mailto_attach_as_value_only", app, "mailto:a@example.com?subject=attach", OpenExternally,
        "mailto:a@example.com?subject=attach" },
    { "about_blank", app, "about:blank", Refuse },
    { "data", app, "data:text/html,<script>alert(1)</script>", Refuse },
    { "blob", app, "blob:https://quillfen.pro/0b9e8f0e-2c1b-4b8a-9a57-3f4b3c0f2d1a", Refuse },
    { "javascript", app, "javascript:alert(document.cookie)", Refuse },
    { "javascript_mixed_case", app, "JaVaScRiPt:alert(1)", Refuse },

    // Schemes that would open a local file or start a program through the desktop.
    { "file", app, "file:///etc/passwd", Refuse },
    { "file_remote_host", app, "file://server/share/run.desktop", Refuse },
    { "smb", app, "smb://server/share/doc.exe", Refuse },
    { "ms_settings", app, "ms-settings:privacy", Refuse },
    { "ms_msdt", app, "ms-msdt:/id PCWDiagnostic", Refuse },
    { "search_ms", app, "search-ms:query=invoice&crumb=location:\\\\evil\\share", Refuse },
    { "custom_scheme", app, "quillfen://auth?token=x", Refuse },
    { "vscode_like_scheme", app, "editor://file/etc/passwd", Refuse },
    { "upper_case_web_scheme_folds", app, "HTTPS://evil.example/", OpenExternally, "https://evil.example/" },
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure in
// place of the struct's raw bytes.
void PrintTo(NavCase const& c, std::ostream* out)
{
    *out << c.name;
}

class NavigationDecisionTest : public ::testing::TestWithParam<NavCase> { };

TEST_P(NavigationDecisionTest, decides_and_hands_on_only_safe_addresses)
{
    auto const& c = GetParam();
    auto target = url::Url::parse(c.url);
    // A fatal check, as the lines below dereference the parsed address.
    ASSERT_TRUE(target) << c.url;
    auto const verdict = decide_navigation(*target, c.app_host);
    EXPECT_EQ(verdict.outcome, c.want) << target->href();
    EXPECT_EQ(verdict.external_target, c.handed_on) << target->href();
}

INSTANTIATE_TEST_SUITE_P(Rules, NavigationDecisionTest, ::testing::ValuesIn(nav_cases),
    [](auto const& p) { return std::string(p.param.name); });

// With an empty app host, a subdomain rule that looks for a dot plus the app host would look for a
// dot alone, and the host "a." ends with one. The first address catches that; the second is an
// ordinary host. Leaving the window is all that is required here, whether by Refuse or
// OpenExternally.
TEST(NavigationDecision, empty_app_host_allows_no_host)
{
    for (auto text : { "https://a./", "https://example.com/" }) {
        auto target = url::Url::parse(text);
        ASSERT_TRUE(target) << text;
        EXPECT_NE(decide_navigation(*target, "").outcome, Allow) << text;
    }
}

TEST(NavigationDecision, hostile_input_is_decided_without_harm)
{
    // 2 << 20 is 2,097,152, so each address built from this has a path of about two million
    // characters.
    std::string const huge(2 << 20, 'a');
    struct Hostile {
        std::string text;
        NavigationOutcome want;
    };
    // The malformed bytes sit after the host or in a scheme that has none, because there the
    // parser percent-encodes them and still succeeds. The outcome must therefore follow from
    // scheme and host alone, as for a short address. The bytes ed a0 80 spell a surrogate, which
    // is not valid UTF-8.
    Hostile const cases[] = {
        { "https://quillfen.pro/" + huge, Allow },
        { "https://evil.example/" + huge, OpenExternally },
        { "file:///" + huge, Refuse },
        { "https://quillfen.pro/\xff\xfe\xc0\x80", Allow },
        { "https://evil.example/\xed\xa0\x80?\x80", OpenExternally },
        { "javascript:\xff" + huge, Refuse },
    };
    for (auto const& c : cases) {
        auto target = url::Url::parse(c.text);
        // Only the first 40 characters go into the message, as a failure would otherwise print
        // megabytes.
        ASSERT_TRUE(target) << c.text.substr(0, 40);
        auto const verdict = decide_navigation(*target, app);
        EXPECT_EQ(verdict.outcome, c.want) << c.text.substr(0, 40);
        if (verdict.outcome == OpenExternally) {
            // Handed on as the parser serialized it: invalid UTF-8 arrives percent-encoded.
            EXPECT_EQ(verdict.external_target, target->href());
            EXPECT_EQ(verdict.external_target.find('\xff'), std::string::npos);
        }
    }
    // Hosts the parser refuses (NUL, forbidden code points, escaped NUL) never reach the decision.
    for (std::string_view text : { std::string_view("https://quillfen.pro\0.evil/", 27),
             std::string_view("https://quillfen%00.pro/"), std::string_view("https://quill fen.pro/") }) {
        EXPECT_FALSE(url::Url::parse(text)) << text;
    }
}

} // namespace
} // namespace qf
