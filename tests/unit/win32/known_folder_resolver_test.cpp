/*
 * Tests where user folders are found on Windows and how a writable folder is prepared. The lookup
 * is compared with the real profile of the user running the test, while the folder tests work
 * below a temporary root that the fixture removes before and after each test.
 */
#include "toolkit/win32/known_folder_resolver.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace qf::win32 {
namespace {

TEST(KnownFolderResolver, user_folders_are_the_roaming_and_local_application_data_folders)
{
    KnownFolderResolver const folders;
    auto const config = folders.user_folder(UserFolder::Config);
    auto const data = folders.user_folder(UserFolder::Data);
    auto const cache = folders.user_folder(UserFolder::Cache);
    ASSERT_TRUE(config && data && cache);
    EXPECT_TRUE(config->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*config));
    EXPECT_TRUE(std::filesystem::is_directory(*data));
    // Configuration roams and data stays local, so these differ, while the cache shares the data
    // folder.
    EXPECT_NE(*config, *data);
    EXPECT_EQ(*cache, *data);
    EXPECT_EQ(config->filename(), "Roaming");
    EXPECT_EQ(data->filename(), "Local");
}

class WritableFolder : public testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() / ("qf-folders-" + std::to_string(GetCurrentProcessId()));
        // Clears what an earlier run with the same process id may have left. The root is not
        // created again, so a test starts with every parent missing.
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path root;
    KnownFolderResolver const folders;
};

TEST_F(WritableFolder, missing_parents_are_created_and_nothing_is_left_inside)
{
    auto const folder = root / "a" / "b" / "pro.quillfen.desktop";
    ASSERT_TRUE(folders.ensure_writable_folder(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // A second call must accept the folder that already exists.
    EXPECT_TRUE(folders.ensure_writable_folder(folder));
}

TEST_F(WritableFolder, a_file_in_the_way_is_an_error_naming_the_folder)
{
    std::filesystem::create_directories(root);
    std::ofstream(root / "taken") << "x";
    // The file stands once in the place of the folder itself and once in the place of its parent.
    for (auto const& folder : { root / "taken", root / "taken" / "inner" }) {
        auto const outcome = folders.ensure_writable_folder(folder);
        ASSERT_FALSE(outcome) << folder;
        EXPECT_NE(outcome.error().message.find("taken"), std::string::npos) << outcome.error().message;
    }
}

} // namespace
} // namespace qf::win32
