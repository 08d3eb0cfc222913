/*
 * Checks how a site's request for a device or feature is decided, and how the answers given
 * earlier are stored. A decision combines the requesting origin, the frame it comes from, the
 * app's origin and the remembered answers, and yields Ask, Allow or Block. The store is tested
 * apart from that: its text form must be rejected as a whole when one part is wrong, and answers
 * must survive being saved and loaded. The file tests work in a temporary folder of their own.
 */
#include "toolkit/site_permissions.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace qf {
namespace {

// An origin, not an address: scheme and host without a trailing slash or path, the form that
// requests and the store use.
constexpr std::string_view app = "https://quillfen.pro";

// Builds a store with a single remembered answer. With the combined kind, the one call answers for
// the microphone and the camera.
PermissionStore answered(std::string_view origin, SitePermission kind, PermissionAnswer answer)
{
    PermissionStore store;
    store.remember(origin, kind, answer);
    return store;
}

struct DecideCase {
    std::string_view name;
    PermissionRequest request;
    PermissionStore store;
    PermissionVerdict want;
};

class Decide : public ::testing::TestWithParam<DecideCase> { };

// Origin and frame come before the remembered answer: an Allow in the store changes nothing for a
// subframe or for another origin.
TEST_P(Decide, only_the_app_top_level_page_is_asked_or_answered)
{
    auto const& c = GetParam();
    EXPECT_EQ(decide_permission(c.request, app, c.store), c.want);
}

using enum SitePermission;
using enum PermissionVerdict;
using enum RequestFrame;

// The combined request follows the stricter part. One blocked device blocks both; one allowed
// device still leaves the other open, so the user is asked; both allowed gives Allow. An answer to
// the combined request also counts for the microphone alone, as the last row shows. Origins are
// compared exactly, so a subdomain, another port or plain http is a different site and is blocked
// without a question.
INSTANTIATE_TEST_SUITE_P(SitePermissions, Decide,
    ::testing::Values(DecideCase { "app_asks_first", { Microphone, std::string(app), Top }, {}, Ask },
        DecideCase { "app_allowed_before", { Microphone, std::string(app), Top },
            answered(app, Microphone, PermissionAnswer::Allow), Allow },
        DecideCase { "app_blocked_before", { Camera, std::string(app), Top },
            answered(app, Camera, PermissionAnswer::Block), Block },
        DecideCase { "answer_is_per_kind", { Camera, std::string(app), Top },
            answered(app, Microphone, PermissionAnswer::Allow), Ask },
        DecideCase { "frame_of_the_app", { Microphone, std::string(app), Subframe }, {}, Block },
        DecideCase { "frame_even_when_allowed", { Microphone, std::string(app), Subframe },
            answered(app, Microphone, PermissionAnswer::Allow), Block },
        DecideCase { "other_origin", { Microphone, "https://evil.example", Top }, {}, Block },
        DecideCase { "other_origin_allowed_in_file", { Microphone, "https://evil.example", Top },
            answered("https://evil.example", Microphone, PermissionAnswer::Allow), Block },
        DecideCase { "subdomain", { Microphone, "https://a.quillfen.pro", Top }, {}, Block },
        DecideCase { "other_port", { Microphone, "https://quillfen.pro:8443", Top }, {}, Block },
        DecideCase { "plain_http", { Microphone, "http://quillfen.pro", Top }, {}, Block },
        DecideCase { "opaque", { Microphone, "null", Top }, {}, Block },
        DecideCase { "local_pages", { Microphone, "qfapp://localhost", Top }, {}, Block },
        DecideCase { "both_when_one_blocked", { MicrophoneAndCamera, std::string(app), Top },
            answered(app, Camera, PermissionAnswer::Block), Block },
        DecideCase { "both_when_one_allowed", { MicrophoneAndCamera, std::string(app), Top },
            answered(app, Camera, PermissionAnswer::Allow), Ask },
        DecideCase { "both_when_both_allowed", { MicrophoneAndCamera, std::string(app), Top },
            answered(app, MicrophoneAndCamera, PermissionAnswer::Allow), Allow },
        DecideCase { "microphone_after_both_allowed", { Microphone, std::string(app), Top },
            answered(app, MicrophoneAndCamera, PermissionAnswer::Allow), Allow }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// Device names are shown only when the microphone or the camera was allowed before. Screen sharing
// does not count, and a frame or another origin gets nothing even when the app has an allowed
// microphone. The verdict here is Block where an ordinary request would be Ask, so listing devices
// does not open a prompt.
TEST(SitePermissions, device_names_follow_an_allowed_device_of_the_app)
{
    auto const mic = answered(app, Microphone, PermissionAnswer::Allow);
    EXPECT_EQ(decide_device_names(app, Top, app, mic), Allow);
    EXPECT_EQ(decide_device_names(app, Top, app, answered(app, Camera, PermissionAnswer::Allow)), Allow);
    EXPECT_EQ(decide_device_names(app, Top, app, {}), Block);
    EXPECT_EQ(decide_device_names(app, Top, app, answered(app, ScreenSharing, PermissionAnswer::Allow)), Block);
    EXPECT_EQ(decide_device_names(app, Subframe, app, mic), Block);
    EXPECT_EQ(decide_device_names("https://evil.example", Top, app, mic), Block);
}

// Query names are matched exactly, including case, and "geolocation" maps to the kind called
// Location. A name without a remembered kind gives no value, which the caller has to handle.
TEST(SitePermissions, queries_name_the_remembered_kinds_only)
{
    EXPECT_EQ(permission_from_query_name("microphone"), Microphone);
    EXPECT_EQ(permission_from_query_name("camera"), Camera);
    EXPECT_EQ(permission_from_query_name("geolocation"), Location);
    EXPECT_EQ(permission_from_query_name("notifications"), std::nullopt);
    EXPECT_EQ(permission_from_query_name("Microphone"), std::nullopt);
}

// While the app's origin is not known, no page can count as the app, so the verdict is Block and
// not Ask.
TEST(SitePermissions, app_origin_unknown_refuses_everything)
{
    EXPECT_EQ(decide_permission({ Microphone, "", Top }, "", {}), Block);
}

TEST(SitePermissions, questions_name_the_app_and_the_device)
{
    EXPECT_EQ(permission_question("Quillfen", Microphone), "Quillfen wants to use your microphone");
    EXPECT_EQ(permission_question("Quillfen", MicrophoneAndCamera), "Quillfen wants to use your microphone and camera");
    EXPECT_EQ(permission_question("Quillfen", ScreenSharing), "Quillfen wants to share your screen");
}

struct CorruptCase {
    std::string_view name;
    std::string_view text;
};

class CorruptFile : public ::testing::TestWithParam<CorruptCase> { };

// An empty store means that no answer is remembered, so the app asks again; a damaged file can
// never grant anything.
TEST_P(CorruptFile, is_ignored_whole)
{
    EXPECT_TRUE(PermissionStore::parse(GetParam().text).empty());
}

// Rows such as "future_version" or "origin_with_path" differ from a valid file in one point, which
// names the rule they test. In "valid_then_bad" the first origin is correct, but the number given
// for the second one discards both. The combined kind is refused because its answer is stored as
// one entry for each device.
INSTANTIATE_TEST_SUITE_P(SitePermissions, CorruptFile,
    ::testing::Values(CorruptCase { "empty", "" }, CorruptCase { "garbage", "\x01\xff{{" },
        CorruptCase { "truncated", R"({"version":1,"origins":{"https://quillfen.pro":{"microphone":"allow")" },
        CorruptCase { "array", R"([1,2,3])" },
        CorruptCase { "no_version", R"({"origins":{"https://quillfen.pro":{"microphone":"allow"}}})" },
        CorruptCase { "future_version", R"({"version":2,"origins":{"https://quillfen.pro":{"microphone":"allow"}}})" },
        CorruptCase {
            "answer_not_a_string", R"({"version":1,"origins":{"https://quillfen.pro":{"microphone":true}}})" },
        CorruptCase { "unknown_answer", R"({"version":1,"origins":{"https://quillfen.pro":{"microphone":"always"}}})" },
        CorruptCase { "unknown_kind", R"({"version":1,"origins":{"https://quillfen.pro":{"everything":"allow"}}})" },
        CorruptCase { "combined_kind_is_never_stored",
            R"({"version":1,"origins":{"https://quillfen.pro":{"microphone-and-camera":"allow"}}})" },
        CorruptCase {
            "origin_with_path", R"({"version":1,"origins":{"https://quillfen.pro/x":{"microphone":"allow"}}})" },
        CorruptCase {
            "origin_with_space", R"({"version":1,"origins":{"https://quillfen.pro ":{"microphone":"allow"}}})" },
        CorruptCase { "origins_not_object", R"({"version":1,"origins":["https://quillfen.pro"]})" },
        CorruptCase { "valid_then_bad", R"({"version":1,"origins":{"https://quillfen.pro":{"microphone":"allow"},
            "https://x.example":{"camera":1}}})" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST(SitePermissions, deeply_nested_or_huge_file_is_ignored)
{
    // Brackets nested this deep could exhaust the stack of a parser that calls itself for each
    // level, so the input has to be turned down before that happens.
    std::string nested(100000, '[');
    EXPECT_TRUE(PermissionStore::parse(nested).empty());
    // The text begins with a valid answer and stays well-formed JSON with more than 200000
    // characters, so the empty result is not due to a syntax error.
    std::string huge = R"({"version":1,"origins":{"https://quillfen.pro":{"microphone":"allow"}},"pad":")";
    huge += std::string(200000, 'x') + "\"}";
    EXPECT_TRUE(PermissionStore::parse(huge).empty());
}

// googletest creates a new fixture for each test, so the two file tests never see each other's
// files.
struct StoreFile : ::testing::Test {
    std::filesystem::path folder;
    void SetUp() override
    {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() / ("qf-site-permissions-" + std::to_string(random()));
        // create_directory returns false when the folder is already there, so a name that is taken
        // stops the test before its body runs.
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(StoreFile, answers_survive_a_save_and_load)
{
    PermissionStore store;
    store.remember(app, Microphone, PermissionAnswer::Allow);
    store.remember(app, ScreenSharing, PermissionAnswer::Block);
    // A second origin, with a port, shows that answers are kept per origin and that the colon of
    // the port survives the trip through the file.
    store.remember("https://localhost:4443", PointerLock, PermissionAnswer::Allow);
    auto const path = folder / permissions_file_name;
    ASSERT_TRUE(store.save(path));

    auto const loaded = PermissionStore::load(path);
    EXPECT_EQ(loaded.answer(app, Microphone), PermissionAnswer::Allow);
    EXPECT_EQ(loaded.answer(app, ScreenSharing), PermissionAnswer::Block);
    EXPECT_EQ(loaded.answer("https://localhost:4443", PointerLock), PermissionAnswer::Allow);
    EXPECT_EQ(loaded.answer(app, Camera), std::nullopt);
    // Comparing the text forms covers the whole store, including entries that the checks above do
    // not ask for.
    EXPECT_EQ(loaded.serialize(), store.serialize());
}

// Loading reports no error: whatever cannot be read as a file gives an empty store, the same as on
// a first start. The folder takes the exact name of the file, so the path exists but has no
// content to read.
TEST_F(StoreFile, missing_file_or_a_folder_in_its_place_is_empty)
{
    EXPECT_TRUE(PermissionStore::load(folder / permissions_file_name).empty());
    std::filesystem::create_directory(folder / permissions_file_name);
    EXPECT_TRUE(PermissionStore::load(folder / permissions_file_name).empty());
}

} // namespace
} // namespace qf
