#include "toolkit/navigation_guard.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qf {
namespace {

using enum RequestVerdict;

constexpr std::string_view app = "quillfen.pro";
// This and the next constant are both empty; the two names show which column of the table is
// meant.
constexpr std::optional<std::string_view> no_header;
constexpr std::optional<std::string_view> not_redirected;

struct GuardCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    std::string_view name;
    std::string_view target;
    std::optional<std::string_view> fetch_dest;
    // The address the window reports at that moment; empty when there is none yet.
    std::string_view page;
    std::optional<std::string_view> redirected_from;
    RequestVerdict want;
};

constexpr GuardCase guard_cases[] = {
    // The top-level document, told by its Sec-Fetch-Dest.
    { "foreign_document", "https://evil.example/x", "document", "https://quillfen.pro/", not_redirected, Refuse },
    { "app_document", "https://quillfen.pro/c/1", "document", "https://quillfen.pro/", not_redirected, Send },
    { "subdomain_document", "https://a.quillfen.pro/", "document", "https://quillfen.pro/", not_redirected, Send },
    { "app_over_plain_http_document", "http://quillfen.pro/", "document", "https://quillfen.pro/", not_redirected,
        Refuse },
    { "lookalike_document", "https://quillfen.pro.evil.example/", "document", "https://quillfen.pro/", not_redirected,
        Refuse },
    { "foreign_document_from_splash", "https://evil.example/", "document", "qfapp://localhost/splash.html",
        not_redirected, Refuse },
    // Frames and subresources go out whatever their host.
    { "foreign_frame", "https://pay.example/frame", "iframe", "https://quillfen.pro/", not_redirected, Send },
    { "foreign_frame_at_page_address", "https://evil.example/", "iframe", "https://evil.example/", not_redirected,
        Send },
    { "foreign_image", "https://cdn.example/a.png", "image", "https://quillfen.pro/", not_redirected, Send },
    { "foreign_fetch", "https://api.example/", "empty", "https://quillfen.pro/", not_redirected, Send },
    // Without the header (plain-HTTP targets), the page address names the top-level load's target...
    { "plain_http_document", "http://example.com/", no_header, "http://example.com/", not_redirected, Refuse },
    { "plain_http_frame", "http://example.com/", no_header, "https://quillfen.pro/", not_redirected, Send },
    { "no_page_address_yet", "http://example.com/", no_header, "", not_redirected, Send },
    // ...and the previous step of a redirect.
    { "redirect_off_the_app", "http://example.com/idp", no_header, "https://quillfen.pro/", "https://quillfen.pro/",
        Refuse },
    { "redirect_within_the_app", "https://quillfen.pro/home", no_header, "https://quillfen.pro/",
        "https://quillfen.pro/", Send },
    { "frame_redirect", "http://example.com/b", no_header, "https://quillfen.pro/", "http://example.com/a", Send },
    { "redirect_with_header", "https://evil.example/idp", "document", "https://quillfen.pro/", "https://quillfen.pro/",
        Refuse },
    // Other schemes the engine would load in the window are kept in as well.
    { "other_local_asset_page", "qfapp://localhost/index.html", "document", "qfapp://localhost/splash.html",
        not_redirected, Refuse },
    { "file_document", "file:///etc/hostname", no_header, "file:///etc/hostname", not_redirected, Refuse },
    // Local documents are the window's to refuse, once they would be shown: refused at the
    // request, a blob the app saves would not be saved.
    { "blob_document", "blob:https://quillfen.pro/0b9e", no_header, "blob:https://quillfen.pro/0b9e", not_redirected,
        Send },
    { "data_document", "data:text/html,x", "document", "https://quillfen.pro/", not_redirected, Send },
    { "splash_page", "qfapp://localhost/splash.html", "document", "qfapp://localhost/splash.html", not_redirected,
        Send },
    // A redirect step to a local document is no download the app asked for: it would unload the
    // app for a document that fetches nothing, so it is refused like any other leave.
    { "redirect_to_about_blank", "about:blank", "document", "https://quillfen.pro/go", "https://quillfen.pro/go",
        Refuse },
    { "redirect_to_about_blank_without_header", "about:blank", no_header, "https://quillfen.pro/go",
        "https://quillfen.pro/go", Refuse },
    { "redirect_to_data", "data:text/html,x", no_header, "https://quillfen.pro/go", "https://quillfen.pro/go", Refuse },
    { "redirect_to_blob", "blob:https://quillfen.pro/0b9e", "document", "https://quillfen.pro/go",
        "https://quillfen.pro/go", Refuse },
    { "redirect_to_about_srcdoc", "about:srcdoc", "document", "https://quillfen.pro/go", "https://quillfen.pro/go",
        Refuse },
    { "frame_redirect_to_data", "data:text/html,x", "iframe", "https://quillfen.pro/", "https://quillfen.pro/f", Send },
    { "unparseable_target", "https://quill fen.pro/", "document", "https://quillfen.pro/", not_redirected, Send },
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of GuardCase.
// Failures then show the row's name and not a dump of its fields.
void PrintTo(GuardCase const& c, std::ostream* out)
{
    *out << c.name;
}

class GuardRequestTest : public ::testing::TestWithParam<GuardCase> { };

TEST_P(GuardRequestTest, refuses_only_the_top_level_document_of_a_foreign_address)
{
    auto const& c = GetParam();
    // Filled by position: target, destination header, page address, previous redirect step. The
    // middle and last values have compatible types, so a swap would still compile.
    OutgoingRequest const request { c.target, c.fetch_dest, c.page, c.redirected_from };
    EXPECT_EQ(guard_request(request, app), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GuardRequestTest, ::testing::ValuesIn(guard_cases), [](auto const& p) { return std::string(p.param.name); });

TEST(GuardRequest, the_app_host_is_the_one_handed_in)
{
    // The host is compared without the port, so `localhost` matches an address on port 47443. An
    // empty app host matches nothing and is no wildcard: the document is refused.
    OutgoingRequest const request { "https://localhost:47443/", "document", "https://localhost:47443/", {} };
    EXPECT_EQ(guard_request(request, "localhost"), Send);
    EXPECT_EQ(guard_request(request, app), Refuse);
    EXPECT_EQ(guard_request(request, ""), Refuse);
}

struct LocalCase {
    std::string_view target;
    bool refused_at_navigation;
    bool refused_when_shown;
};

// The scheme is matched without regard to case and just at the start, so an https address with
// about:blank in its path passes. Whatever is refused at the navigation is also refused when
// shown, but not the other way round: data:, blob: and about:srcdoc are stopped at the later point
// alone. A javascript: address and the empty string are refused by neither check.
constexpr LocalCase local_cases[] = {
    { "about:blank", true, true },
    { "ABOUT:blank", true, true },
    { "about:blank#top", true, true },
    { "about:", true, true },
    // Refusing it at the navigation would empty srcdoc frames; at the top it is left by going back.
    { "about:srcdoc", false, true },
    { "data:text/html,<p>x", false, true },
    { "blob:https://quillfen.pro/0b9e8f0e", false, true },
    { "javascript:void(0)", false, false },
    { "https://quillfen.pro/", false, false },
    { "https://evil.example/about:blank", false, false },
    { "qfapp://localhost/splash.html", false, false },
    { "", false, false },
};

TEST(LocalDocuments, about_pages_are_refused_at_the_navigation_and_local_documents_when_shown)
{
    // Both functions see the same target, so a row fixes the stage at which it is stopped as well
    // as whether it is.
    for (auto const& c : local_cases) {
        EXPECT_EQ(is_refused_local_navigation(c.target), c.refused_at_navigation) << c.target;
        EXPECT_EQ(is_refused_local_response(c.target), c.refused_when_shown) << c.target;
    }
}

} // namespace
} // namespace qf
