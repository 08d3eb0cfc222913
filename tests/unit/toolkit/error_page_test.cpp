/*
 * Checks the local page shown when a load fails: which errors have one and in what words, how
 * those words travel in its address, and how such an address is recognised. error_page_text
 * supplies the wording, and error_page_address packs it into the query with a retry target and a
 * back flag where they apply. The tests parse and decode that address again, so they compare
 * values rather than escaped text.
 */
#include "toolkit/error_page.h"
#include "toolkit/navigation_guard.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace qf {
namespace {

// The detail text has no field, since the test only asks that it is not empty; its wording can
// change without touching the table.
struct WordingCase {
    char const* name;
    LoadError error;
    std::string_view kind; // empty: no page
    std::string_view heading;
};

class ErrorPageWording : public ::testing::TestWithParam<WordingCase> { };

TEST_P(ErrorPageWording, says_what_went_wrong_in_plain_words)
{
    auto const text = error_page_text(GetParam().error);
    if (GetParam().kind.empty()) {
        EXPECT_FALSE(text);
        // Leaves the test here, because a row without a page has no text to look into.
        return;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(text->kind, GetParam().kind);
    EXPECT_EQ(text->heading, GetParam().heading);
    EXPECT_FALSE(text->detail.empty());
}

// The headings use the typographic apostrophe, U+2019, so a row typed with a plain one would not
// match.
INSTANTIATE_TEST_SUITE_P(Errors, ErrorPageWording,
    ::testing::Values(WordingCase { "cancelled", LoadError::Cancelled, "", "" },
        WordingCase { "policy_refused", LoadError::PolicyRefused, "", "" },
        WordingCase { "offline", LoadError::Offline, "offline", "You\u2019re offline" },
        WordingCase { "refused", LoadError::ConnectionRefused, "refused", "Quillfen can\u2019t be reached" },
        WordingCase { "not_found", LoadError::HostNotFound, "not-found", "Quillfen\u2019s server can\u2019t be found" },
        WordingCase { "timed_out", LoadError::TimedOut, "timed-out", "Quillfen took too long to answer" },
        WordingCase { "cut", LoadError::ConnectionCut, "cut", "The connection was interrupted" },
        // A handshake the server cut is an interrupted connection, not a certificate problem.
        WordingCase { "handshake_cut", LoadError::TlsHandshakeCut, "cut", "The connection was interrupted" },
        WordingCase { "certificate", LoadError::CertificateRejected, "certificate", "This connection is not secure" },
        WordingCase {
            "tls_failed", LoadError::TlsFailed, "secure-connection", "A secure connection could not be made" },
        WordingCase { "network", LoadError::Network, "network", "The page could not be loaded" }),
    [](auto const& p) { return std::string(p.param.name); });

// The page's query, decoded as the page's URLSearchParams reads it.
std::map<std::string, std::string> query_of(std::string const& address)
{
    auto const page = url::Url::parse(address);
    EXPECT_TRUE(page);
    std::map<std::string, std::string> out;
    // Decoding undoes percent escapes and plus signs. An address without a query gives an empty
    // map.
    for (auto const& [name, value] : url::form_urlencoded_parse(page->query().value_or("")))
        out[name] = value;
    return out;
}

// The origin, without a trailing slash, that a failed address must share to be offered as the
// retry target.
constexpr std::string_view app = "https://quillfen.pro";

TEST(ErrorPageAddress, carries_the_words_the_retry_target_and_the_history)
{
    // The failed address has "&", "=", quotes and angle brackets on purpose: a bare "&" would
    // split the page's own query, and a bare quote could end a script literal.
    auto const address
        = error_page_address(LoadError::ConnectionRefused, "https://quillfen.pro/c/1?x=a&y=\"<b>", app, true);
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->starts_with("qfapp://localhost/error.html?"));
    EXPECT_TRUE(is_error_page(*address));
    // The shell puts it into a script literal: nothing in it may end the literal.
    EXPECT_EQ(address->find_first_of("\"'\\<>\n"), std::string::npos) << *address;
    auto const query = query_of(*address);
    EXPECT_EQ(query.at("kind"), "refused");
    EXPECT_EQ(query.at("heading"), "Quillfen can\u2019t be reached");
    // Escaped twice and decoded once: parsing the failed address turned the quote and brackets
    // into %22, %3C and %3E, and decoding the query gives back that parsed form with its own "&"
    // intact.
    EXPECT_EQ(query.at("retry"), "https://quillfen.pro/c/1?x=a&y=%22%3Cb%3E");
    EXPECT_EQ(query.at("back"), "1");
    // The window's navigation rule lets the shell show it.
    EXPECT_TRUE(is_window_address(*url::Url::parse(*address), "quillfen.pro"));
}

TEST(ErrorPageAddress, offers_try_again_only_on_the_apps_origin_and_back_only_with_history)
{
    // Apart from the plain foreign site, these are near misses: wrong scheme, wrong port, a host
    // that merely contains the app's name, and text that is no address. Each still gets a page,
    // only without a retry.
    for (auto const* failed : { "https://evil.example/", "http://quillfen.pro/", "https://quillfen.pro:8443/",
             "https://sub.quillfen.pro.evil.example/", "not a url" }) {
        auto const address = error_page_address(LoadError::Network, failed, app, false);
        ASSERT_TRUE(address) << failed;
        auto const query = query_of(*address);
        EXPECT_FALSE(query.contains("retry")) << failed;
        EXPECT_FALSE(query.contains("back")) << failed;
    }
    // With an empty app origin there is nothing to match, so even this address gets no retry.
    EXPECT_FALSE(
        query_of(*error_page_address(LoadError::Network, "https://quillfen.pro/", "", false)).contains("retry"));
    // An error without wording has no page, even when the target is the app itself and there is
    // history.
    EXPECT_FALSE(error_page_address(LoadError::Cancelled, "https://quillfen.pro/", app, true));
}

// Scheme, host and path all count: the splash page differs from the error page in its path alone
// and is still refused. A query is optional, as the address test above accepts one with it.
TEST(ErrorPageAddress, only_the_local_error_page_is_one)
{
    EXPECT_TRUE(is_error_page("qfapp://localhost/error.html"));
    EXPECT_FALSE(is_error_page("qfapp://evil/error.html"));
    EXPECT_FALSE(is_error_page("https://quillfen.pro/error.html"));
    EXPECT_FALSE(is_error_page("qfapp://localhost/splash.html"));
    EXPECT_FALSE(is_error_page(""));
}

} // namespace
} // namespace qf
