/*
 * Checks how a request path becomes a page response with status, content type, decoded body and
 * headers. One suite looks paths up in the table built into the program and compares the bytes
 * with the files under dist; another uses a small table whose texts differ, so that the body tells
 * which fall-back was taken. The last test feeds in streams that cannot be decoded. All three send
 * their paths through lookup_page and hold the answer to the same single header, failures
 * included.
 */
#include "toolkit/pages.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace qf {
namespace {

// Reads in binary mode, so that no line ending is translated and images compare byte for byte. A
// file that does not open is reported as a failure, but the test goes on with an empty string.
std::string dist_file(std::string_view name)
{
    std::ifstream in(std::string(QUILLFEN_SOURCE_DIR) + "/dist/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Header names are compared without regard to case, as HTTP does. The form of std::equal with both
// ends gives false for names of different length instead of reading past the shorter one.
bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // std::tolower is undefined for negative values, which a plain char above 0x7f may have;
        // hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Every answer, whatever was found, carries the local asset origin as the only added header; in
// particular no content security policy, since none is configured.
void expect_only_allow_origin(PageResponse const& response)
{
    // An assertion here leaves just this helper, not the calling test, but it keeps the indexing
    // below within bounds.
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[0].second, "qfapp://localhost");
    for (auto const& [name, value] : response.headers)
        EXPECT_FALSE(same_name(name, "Content-Security-Policy"));
}

struct ServeCase {
    std::string_view name;
    std::string_view path;
    std::string_view served_file;
    std::string_view content_type;
};

// A path is decoded before it is matched: %73 is "s", so "/%73plash.html" finds the splash page,
// while "/%2Fsplash.html" becomes "//splash.html" and matches no entry. "/splash//" loses one
// slash and is still not a name in the table, so it ends at index.html.
constexpr ServeCase serve_cases[] = {
    { "root", "/", "index.html", "text/html" },
    { "empty_path", "", "index.html", "text/html" },
    { "splash", "/splash.html", "splash.html", "text/html" },
    { "splash_without_extension", "/splash", "splash.html", "text/html" },
    { "splash_with_trailing_slash", "/splash/", "splash.html", "text/html" },
    { "file_with_trailing_slash", "/splash.html/", "splash.html", "text/html" },
    { "percent_encoded_letter", "/%73plash.html", "splash.html", "text/html" },
    { "percent_encoded_without_extension", "/%73pl%61sh", "splash.html", "text/html" },
    { "query_is_not_part_of_the_name", "/splash.html?from=test", "splash.html", "text/html" },
    { "logo", "/logo.png", "logo.png", "image/png" },
    { "index", "/index.html", "index.html", "text/html" },
    { "unknown_nested_path", "/no/such/page", "index.html", "text/html" },
    { "names_are_case_sensitive", "/SPLASH.html", "index.html", "text/html" },
    { "no_guessed_image_extension", "/logo", "index.html", "text/html" },
    { "only_one_trailing_slash_is_removed", "/splash//", "index.html", "text/html" },
    { "invalid_utf8_after_decoding", "/%FF%FE", "index.html", "text/html" },
    { "encoded_slash_is_not_a_folder", "/%2Fsplash.html", "index.html", "text/html" },
};

class EmbeddedPageServing : public testing::TestWithParam<ServeCase> { };

TEST_P(EmbeddedPageServing, serves_the_file_of_the_pages_folder)
{
    auto const& c = GetParam();
    auto const response = lookup_page(embedded_pages(), c.path);
    // A path that matches nothing is answered with the index page and 200 too, not with 404.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, c.content_type);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole files, one of which
    // may be an image.
    EXPECT_TRUE(response.body == dist_file(c.served_file)) << "served bytes differ from dist/" << c.served_file;
    expect_only_allow_origin(response);
}

// Shared by the two suites; it works for a case type with a name that can be made into a string.
// GoogleTest wants these names unique and made of letters, digits and underscores.
template <class Case> std::string case_name(testing::TestParamInfo<Case> const& param_info)
{
    return std::string(param_info.param.name);
}

INSTANTIATE_TEST_SUITE_P(LookupRule, EmbeddedPageServing, testing::ValuesIn(serve_cases), case_name<ServeCase>);

TEST(EmbeddedPages, table_holds_exactly_the_local_pages)
{
    std::vector<std::string_view> keys;
    for (auto const& entry : embedded_pages().entries)
        keys.push_back(entry.key);
    // Sorted first, so that the test checks which entries there are and not their order in the
    // table.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string_view> { "/error.html", "/index.html", "/logo.png", "/splash.html" }));
}

// A small table of Brotli streams that tells the fall-backs apart.
constexpr std::uint8_t a_page[] = { 0x8f, 0x02, 0x80, 0x61, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03 };
constexpr std::uint8_t a_folder_index[]
    = { 0x1f, 0x0d, 0x00, 0xf8, 0x25, 0x41, 0xc2, 0xcc, 0x6a, 0x91, 0x4d, 0xaa, 0x8c, 0x51, 0xe6, 0x03 };
constexpr std::uint8_t b_folder_index[]
    = { 0x1f, 0x0d, 0x00, 0xf8, 0x25, 0x41, 0xc4, 0xcc, 0x6a, 0x91, 0x4d, 0xaa, 0x8c, 0x51, 0xe6, 0x03 };
constexpr std::uint8_t c_exact[] = { 0x0f, 0x03, 0x80, 0x63, 0x20, 0x65, 0x78, 0x61, 0x63, 0x74, 0x03 };
constexpr std::uint8_t c_page[] = { 0x8f, 0x02, 0x80, 0x63, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03 };
constexpr std::uint8_t root_index[]
    = { 0x1f, 0x09, 0x00, 0xf8, 0xa5, 0x41, 0xde, 0xe4, 0xe8, 0xc4, 0x2a, 0x11, 0x46, 0x3a };
// The PNG signature followed by text: the bytes, not the name, make it an image.
constexpr std::uint8_t png_signature_then_text[] = { 0x8f, 0x08, 0x80, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    0x6e, 0x6f, 0x74, 0x20, 0x72, 0x65, 0x61, 0x6c, 0x6c, 0x79, 0x03 };

// The names overlap on purpose: "/a" could be a page or a folder, "/b" is just a folder, and "/c"
// exists both as it stands and with .html.
constexpr EmbeddedPage fallback_entries[] = {
    { "/a.html", a_page },
    { "/a/index.html", a_folder_index },
    { "/b/index.html", b_folder_index },
    { "/c", c_exact },
    { "/c.html", c_page },
    { "/index.html", root_index },
    { "/mark.dat", png_signature_then_text },
};

struct FallbackCase {
    std::string_view name;
    std::string_view path;
    std::string_view body;
    std::string_view content_type;
};

// "/b" shows the whole search: there is no "/b" and no "/b.html", so "/b/index.html" answers. "/d"
// misses all three and gets "/index.html". The entry "/c" has neither an extension nor a known
// signature and so is served as plain bytes.
constexpr FallbackCase fallback_cases[] = {
    { "page_before_folder_index", "/a", "a page", "text/html" },
    { "folder_index", "/b", "b folder index", "text/html" },
    { "folder_index_with_slash", "/b/", "b folder index", "text/html" },
    { "exact_name_before_page", "/c", "c exact", "application/octet-stream" },
    { "explicit_folder_index", "/a/index.html", "a folder index", "text/html" },
    { "unknown_gets_root_index", "/d", "root index", "text/html" },
    { "png_signature_decides", "/mark.dat", "\x89PNG\r\n\x1a\nnot really", "image/png" },
};

class PageFallbacks : public testing::TestWithParam<FallbackCase> { };

TEST_P(PageFallbacks, tries_name_then_html_then_folder_index_then_root_index)
{
    auto const& c = GetParam();
    auto const response = lookup_page(EmbeddedPages { fallback_entries }, c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.content_type);
    expect_only_allow_origin(response);
}

INSTANTIATE_TEST_SUITE_P(LookupRule, PageFallbacks, testing::ValuesIn(fallback_cases), case_name<FallbackCase>);

TEST(PageFailures, undecodable_entry_is_answered_with_status_500_and_the_error_text)
{
    constexpr std::uint8_t corrupt[] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
    constexpr std::uint8_t truncated[] = { 0x8f, 0x02, 0x80, 0x61, 0x20, 0x70 }; // "a page", cut short
    // The complete stream of "a page" with one byte more: an entry has to end where its stream
    // ends.
    constexpr std::uint8_t trailing_bytes[] = { 0x8f, 0x02, 0x80, 0x61, 0x20, 0x70, 0x61, 0x67, 0x65, 0x03, 0x00 };
    for (auto bytes : { std::span<std::uint8_t const>(corrupt), std::span<std::uint8_t const>(truncated),
             std::span<std::uint8_t const>(trailing_bytes) }) {
        // Each stream is the sole entry of its table and sits under the root index, so "/" must
        // reach it and there is no other page to fall back to.
        EmbeddedPage const entries[] = { { "/index.html", bytes } };
        auto const response = lookup_page(EmbeddedPages { entries }, "/");
        EXPECT_EQ(response.status, 500);
        // The body is the error text and must name the entry that failed, not the path that was
        // asked for.
        EXPECT_NE(response.body.find("/index.html"), std::string::npos) << response.body;
        expect_only_allow_origin(response);
    }
}

} // namespace
} // namespace qf
