/*
 * Checks that write_file_atomically either replaces a file completely or leaves everything as it
 * was. A test gets its own folder, writes into it, and then looks at both the content and the
 * names left in the folder, which would reveal a forgotten temporary file.
 */
#include "toolkit/atomic_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qf {
namespace {

struct AtomicFile : ::testing::Test {
    std::filesystem::path folder;

    // Done here and not in a constructor, since ASSERT needs a function that returns void.
    void SetUp() override
    {
        // A fresh folder of its own; create_directory fails when the name is already taken.
        std::random_device random;
        folder = std::filesystem::temp_directory_path() / ("qf-atomic-file-" + std::to_string(random()));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        return found;
    }
};

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(AtomicFile, replaces_the_file_whole_and_leaves_nothing_beside_it)
{
    auto const path = folder / "state.json";
    ASSERT_TRUE(write_file_atomically(path, std::string(100000, 'a')));
    // Writing over the old bytes without cutting the file would leave the long run of a's behind
    // the new text.
    ASSERT_TRUE(write_file_atomically(path, "short"));
    EXPECT_EQ(read_text(path), "short");
    ASSERT_TRUE(write_file_atomically(path, ""));
    EXPECT_EQ(read_text(path), "");
    // read_text also gives an empty string for a missing file, so this list is what proves the
    // empty file exists.
    EXPECT_EQ(names(), std::vector<std::string> { "state.json" });
}

TEST_F(AtomicFile, a_failed_write_keeps_what_was_there_and_cleans_up)
{
    // A folder in the file's place cannot be replaced by a file.
    auto const occupied = folder / "state.json";
    // The inner folder lets the test see that the content survives too, not just the outer name.
    std::filesystem::create_directories(occupied / "inner");
    auto written = write_file_atomically(occupied, "new");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("state.json"), std::string::npos) << written.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(occupied / "inner"));
    EXPECT_EQ(names(), std::vector<std::string> { "state.json" });

    // The folder itself is missing: an error, and nothing is created.
    EXPECT_FALSE(write_file_atomically(folder / "missing" / "state.json", "new"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

} // namespace
} // namespace qf
