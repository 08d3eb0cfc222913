/*
 * Pins the values of the shell's built-in configuration and checks what is derived from them. The
 * metadata tests pass that record, or a copy with another version, to make_package_metadata, and a
 * table feeds parse_semver with accepted and refused texts. The icon test decodes the PNG from the
 * source tree with libpng and compares it with the pixels the toolkit supplies. The expected
 * values are written out here, so a change to the record needs a matching change in these tests.
 */
#include "toolkit/config.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <string>
#include <vector>

namespace qf {
namespace {

TEST(ShellConfig, record_holds_the_identity_and_declares_nothing_it_would_open)
{
    auto const& config = build_config();
    EXPECT_EQ(config.identifier, "pro.quillfen.desktop"); // verbatim: dots and case kept
    EXPECT_EQ(config.display_name, "Quillfen");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.declared_windows, 0u);
    EXPECT_FALSE(config.has_tray_icon);
    EXPECT_FALSE(config.global_bridge);
    EXPECT_FALSE(config.content_security_policy.has_value());
    EXPECT_FALSE(config.freeze_prototype);
    EXPECT_EQ(config.ipc_pattern, IpcPattern::Direct);
    EXPECT_EQ(config.pages_dir, "../dist");
    // Copied into a vector so that both sides compare by content; the order of the icons counts as
    // well.
    EXPECT_EQ(std::vector<std::string_view>(config.bundle_icons.begin(), config.bundle_icons.end()),
        (std::vector<std::string_view> {
            "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" }));
}

TEST(ShellConfig, deep_link_is_the_only_service_with_settings)
{
    auto const& config = build_config();
    ASSERT_EQ(config.plugins.size(), 1u);
    auto const deep_link = config.plugin_config("deep-link");
    ASSERT_TRUE(deep_link.has_value());
    // Parsed before comparing, so spacing and key order in the stored text do not matter, only its
    // content.
    auto const settings = nlohmann::json::parse(*deep_link);
    EXPECT_EQ(settings, nlohmann::json::parse(R"({"desktop": {"schemes": ["quillfen"]}})"));

    // The lookup needs the exact name: `deep_link` with an underscore and the empty name find
    // nothing. A service without settings gives no value at all, not an empty object.
    for (auto const* service : { "single-instance", "opener", "window-state", "notification", "deep_link", "" })
        EXPECT_FALSE(config.plugin_config(service).has_value()) << service;
}

TEST(PackageMetadata, derives_from_the_record_with_a_plain_1_0_0_version)
{
    auto const package = make_package_metadata(build_config());
    ASSERT_TRUE(package.has_value()) << package.error().message;
    EXPECT_EQ(package->name, "Quillfen");
    // The empty pre-release and build parts are compared too, so a version such as 1.0.0-rc.1
    // would fail here.
    EXPECT_EQ(package->version, (SemVer { .major = 1, .minor = 0, .patch = 0, .pre = {}, .build = {} }));
    EXPECT_FALSE(package->authors.empty());
    EXPECT_EQ(package->description, "Quillfen desktop app");
    EXPECT_EQ(package->package_name, "quillfen-desktop");
}

TEST(PackageMetadata, a_record_whose_version_does_not_parse_gives_an_error)
{
    // A copy, so that the changes below stay within this test.
    ShellConfig config = build_config();
    // Two numbers are not a full version: the patch number is missing and is not filled in with
    // zero.
    config.version = "1.0";
    EXPECT_FALSE(make_package_metadata(config).has_value());
    // A record without any version is an error too; no default takes its place.
    config.version = std::nullopt;
    EXPECT_FALSE(make_package_metadata(config).has_value());
}

TEST(DefaultWindowIcon, is_the_32x32_application_icon_as_straight_rgba)
{
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    std::string const path = std::string(QUILLFEN_SOURCE_DIR) + "/icons/32x32.png";
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    // The format is chosen between the two read calls: the first fills in width and height, the
    // second converts to this format. The buffer size below depends on it, so it must be set
    // before that as well.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> expected(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng pack the rows without gaps, which the byte-by-byte comparison
    // below relies on. No background is needed because the format keeps the alpha channel.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr)) << image.message;

    auto const icon = default_window_icon();
    // 32 by 32 pixels at 4 bytes each make 4096. This is a fatal check because the first four
    // bytes are read further down.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), expected.begin(), expected.end()));
    // The mark sits on an opaque near-black square.
    EXPECT_EQ((std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.begin() + 4)),
        (std::vector<std::uint8_t> { 5, 5, 8, 255 }));
}

struct SemVerCase {
    std::string_view text;
    std::optional<SemVer> want; // nothing: the text is refused
};

// Builds the expected value for a table row. The last two parts default to empty, which is what a
// text without a `-` or `+` part should yield.
SemVer version(
    std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string pre = {}, std::string build = {})
{
    return SemVer { .major = major, .minor = minor, .patch = patch, .pre = std::move(pre), .build = std::move(build) };
}

class SemVerParsing : public testing::TestWithParam<SemVerCase> { };

TEST_P(SemVerParsing, follows_semantic_versioning_2_0_0)
{
    auto const& c = GetParam();
    auto const parsed = parse_semver(c.text);
    // Refused texts are finished here, so the comparison at the end never dereferences an empty
    // expectation.
    if (!c.want) {
        EXPECT_FALSE(parsed.has_value()) << "accepted \"" << c.text << "\"";
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, *c.want);
}

// Several rows work in pairs. 18446744073709551615 is the largest 64-bit value and passes, while
// one more is refused and must not wrap to 0. A leading zero is refused in the numeric pre-release
// `01`, but allowed in `0a` and in build data such as `007`. Spaces, signs, a `v` prefix and
// non-ASCII letters are refused.
INSTANTIATE_TEST_SUITE_P(Table, SemVerParsing,
    testing::Values(SemVerCase { "1.0.0", version(1, 0, 0) }, SemVerCase { "0.0.0", version(0, 0, 0) },
        SemVerCase { "10.20.30", version(10, 20, 30) },
        SemVerCase { "18446744073709551615.0.0", version(18446744073709551615u, 0, 0) },
        SemVerCase { "1.0.0-alpha.1", version(1, 0, 0, "alpha.1") },
        SemVerCase { "1.0.0-0.3.7", version(1, 0, 0, "0.3.7") },
        SemVerCase { "1.0.0-x-y-z.--", version(1, 0, 0, "x-y-z.--") },
        SemVerCase { "1.0.0-0a", version(1, 0, 0, "0a") }, // alphanumeric: a leading zero is fine
        SemVerCase { "1.0.0+a.b", version(1, 0, 0, "", "a.b") },
        SemVerCase { "1.0.0-rc.1+build.007", version(1, 0, 0, "rc.1", "build.007") },
        SemVerCase { "1.0.0+21AF26D3---117B344092BD", version(1, 0, 0, "", "21AF26D3---117B344092BD") },
        SemVerCase { "", std::nullopt }, SemVerCase { "1", std::nullopt }, SemVerCase { "1.0", std::nullopt },
        SemVerCase { "1.0.0.0", std::nullopt }, SemVerCase { "1..0", std::nullopt },
        SemVerCase { "01.0.0", std::nullopt }, SemVerCase { "1.00.0", std::nullopt },
        SemVerCase { "1.0.01", std::nullopt }, SemVerCase { "1.0.0-", std::nullopt },
        SemVerCase { "1.0.0+", std::nullopt }, SemVerCase { "1.0.0-01", std::nullopt },
        SemVerCase { "1.0.0-alpha..1", std::nullopt }, SemVerCase { "1.0.0-alpha.", std::nullopt },
        SemVerCase { "1.0.0+a..b", std::nullopt }, SemVerCase { "1.0.0+a+b", std::nullopt },
        SemVerCase { "1.0.0-alpha_beta", std::nullopt }, SemVerCase { "v1.0.0", std::nullopt },
        SemVerCase { " 1.0.0", std::nullopt }, SemVerCase { "1.0.0 ", std::nullopt },
        SemVerCase { "-1.0.0", std::nullopt }, SemVerCase { "+1.0.0", std::nullopt },
        SemVerCase { "1.0.0-\xce\xb1", std::nullopt }, SemVerCase { "18446744073709551616.0.0", std::nullopt }));

} // namespace
} // namespace qf
