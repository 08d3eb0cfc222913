/*
 * Runs parse_user_dirs over small user-dirs texts held in a table, always with the same key and a
 * fixed home, so the result does not depend on the machine. A case either names the folder
 * expected or expects no value, which covers both an absent key and a malformed line.
 */
#include "toolkit/linux/xdg_folders.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qf {
namespace {

struct UserDirsCase {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> want;
};

constexpr std::string_view key = "XDG_DOWNLOAD_DIR";

// Only "$HOME/…" and absolute paths in double quotes give a folder. The key must match whole, so
// XDG_DOWNLOAD_DIRS does not count.
std::vector<UserDirsCase> const user_dirs_cases = {
    { "relative_to_home", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/home/u/Fetched" },
    { "absolute", "XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl" },
    { "home_itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u" },
    { "escaped_quote_and_space", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/u/My \"Files\"" },
    { "comments_and_other_keys_skipped",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n#XDG_DOWNLOAD_DIR=\"/no\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Yes\"\n",
        "/home/u/Yes" },
    { "last_assignment_wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b" },
    { "absent", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt },
    { "longer_key_is_another_key", "XDG_DOWNLOAD_DIRS=\"/x\"\n", std::nullopt },
    { "unquoted_is_malformed", "XDG_DOWNLOAD_DIR=$HOME/x\n", std::nullopt },
    { "unterminated_quote", "XDG_DOWNLOAD_DIR=\"$HOME/x\n", std::nullopt },
    { "relative_without_home_is_malformed", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt },
    { "home_prefix_of_another_variable", "XDG_DOWNLOAD_DIR=\"$HOMEX/a\"\n", std::nullopt },
    { "empty_file", "", std::nullopt },
};

class UserDirs : public ::testing::TestWithParam<UserDirsCase> { };

TEST_P(UserDirs, reads_the_download_folder_as_xdg_user_dirs_writes_it)
{
    auto const got = parse_user_dirs(GetParam().text, key, "/home/u");
    if (!GetParam().want) {
        // The streamed part is evaluated only when the check fails, so an empty result is not
        // dereferenced.
        EXPECT_FALSE(got) << got->string();
        return;
    }
    ASSERT_TRUE(got);
    // Paths compare by element, so "/home/u/" would differ from "/home/u" in the home_itself case.
    EXPECT_EQ(*got, std::filesystem::path(*GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UserDirs, ::testing::ValuesIn(user_dirs_cases), [](auto const& p) { return std::string(p.param.name); });

} // namespace
} // namespace qf
