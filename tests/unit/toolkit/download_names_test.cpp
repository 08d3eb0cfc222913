/*
 * Checks how a download gets its name and its place in a folder. A suggested name becomes one
 * plain file name, unfinished data has a hidden partial name, and at the end a move that does not
 * replace puts the file under the first free numbered name; whether it fits on the disk is a
 * separate check. The commit step takes its move as a callback, so a set of names in memory plays
 * the folder and no file is touched.
 */
#include "toolkit/download_names.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qf {
namespace {

// Both strings are bytes rather than characters: a row may hold a NUL, control bytes or invalid
// UTF-8.
struct NameCase {
    std::string_view name;
    std::string suggested;
    std::string want;
};

// In "../../x" the separators turn into "_", giving ".._.._x", and then the leading dots go,
// leaving "_.._x". The NUL row gives its length, 12, because a plain literal would end at the NUL;
// only the escape byte is removed, so "[31m" stays. The C1 literal is split because "\x85b" would
// be read as one longer escape.
std::vector<NameCase> const name_cases = {
    { "plain_name_kept", "report.pdf", "report.pdf" },
    { "unicode_kept", "Übersicht – März.xlsx", "Übersicht – März.xlsx" },
    { "parent_segments_lose_their_separators", "../../x", "_.._x" },
    { "absolute_path_is_one_name", "/etc/passwd", "_etc_passwd" },
    { "windows_separators", "..\\..\\evil.bat", "_.._evil.bat" },
    { "hidden_file_made_visible", ".bashrc", "bashrc" },
    { "only_dots", "...", "download" },
    { "trailing_dots_and_spaces", "name.txt. . ", "name.txt" },
    { "empty", "", "download" },
    { "newline_and_tab_removed", "a\nb\tc.txt", "abc.txt" },
    { "nul_and_escape_removed", std::string("a\0b\x1b[31m.txt", 12), "ab[31m.txt" },
    { "c1_control_removed",
        "a\xc2\x85"
        "b.txt",
        "ab.txt" },
    { "right_to_left_override_removed", "invoice\xe2\x80\xaegpj.exe", "invoicegpj.exe" },
    { "windows_forbidden_characters", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt" },
    { "device_name", "CON", "_CON" },
    { "device_name_with_extension", "nul.txt", "_nul.txt" },
    { "numbered_device_name", "com1.log", "_com1.log" },
    { "device_prefix_is_a_plain_name", "console.txt", "console.txt" },
    { "invalid_utf8_replaced", "a\xff.txt", "a\xef\xbf\xbd.txt" },
    { "only_controls", "\x01\x02", "download" },
    { "dot_then_separator", "./x", "_x" },
};

class SafeName : public ::testing::TestWithParam<NameCase> { };

TEST_P(SafeName, makes_one_plain_file_name)
{
    EXPECT_EQ(safe_download_name(GetParam().suggested), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, SafeName, ::testing::ValuesIn(name_cases), [](auto const& p) { return std::string(p.param.name); });

// A long name must fit the byte limit, keep a short extension and come out of a second pass
// unchanged.
TEST(SafeName, long_names_are_cut_on_a_character_boundary_keeping_the_extension)
{
    struct LongCase {
        std::string suggested;
        std::string want_suffix;
    };
    std::string const euro = "\xe2\x82\xac"; // three bytes
    // A 40-character extension is not kept: that name must end in "a", so the tail is cut like
    // other text. The rows with 300 dots and 250 spaces check that leading filler goes rather than
    // the end of the name.
    std::vector<LongCase> const cases = {
        { std::string(10000, 'a') + ".pdf", ".pdf" },
        { std::string(10000, 'a'), "a" },
        { [&] {
             // Makes 300 bytes of three-byte characters. The wanted suffix asks for a whole one
             // right before ".txt", so a cut in the middle of a character would show.
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += euro;
             return s + ".txt";
         }(),
            euro + ".txt" },
        { std::string(300, 'a') + "." + std::string(40, 'e'), "a" },
        { std::string(300, '.') + "pdf", "pdf" },
        { std::string(250, ' ') + "x.pdf", "x.pdf" },
        // A device name at the limit: its leading "_" must fit as well (found by fuzzing).
        { "aux." + std::string(300, 'a'), "a" },
        { "nul" + std::string(196, 'a') + ".txt", ".txt" },
    };
    for (auto const& c : cases) {
        auto const got = safe_download_name(c.suggested);
        EXPECT_LE(got.size(), max_download_name_bytes) << c.suggested.substr(0, 20);
        EXPECT_TRUE(got.ends_with(c.want_suffix)) << got;
        // Catches a cut that leaves something the rules would change again, such as a dot at the
        // end or a bare device name.
        EXPECT_EQ(safe_download_name(got), got) << "a safe name stays as it is";
    }
}

// Number 0 leaves the name alone, which gives the order seen in the commit test: "a.txt", "a
// (1).txt", "a (2).txt". Only the last extension counts, so ".tar" stays with the stem.
TEST(NumberedName, puts_the_number_before_the_last_extension)
{
    EXPECT_EQ(numbered_download_name("report.pdf", 0), "report.pdf");
    EXPECT_EQ(numbered_download_name("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_download_name("README", 12), "README (12)");
}

// Pinned loosely, leaving the exact form open: the leading dot hides the file on Unix-like
// systems, and the differing name keeps an unfinished file from passing for the finished one.
TEST(PartialName, is_hidden_and_never_the_final_name)
{
    auto const partial = partial_download_name("report.pdf", "1f2e");
    EXPECT_TRUE(partial.starts_with("."));
    EXPECT_NE(partial, "report.pdf");
}

TEST(Admission, refuses_only_what_cannot_fit)
{
    // 10,737,418,240 bytes; the ULL matters, as the shift would overflow a 32-bit int. A file that
    // fits exactly may start, and an unknown size or unknown free space is no reason to refuse.
    constexpr std::uint64_t ten_gb = 10ULL << 30;
    EXPECT_EQ(admit_download(ten_gb, 1ULL << 30), DownloadAdmission::RefuseTooLarge);
    EXPECT_EQ(admit_download(ten_gb, ten_gb), DownloadAdmission::Start);
    EXPECT_EQ(admit_download(std::nullopt, 0), DownloadAdmission::Start);
    EXPECT_EQ(admit_download(ten_gb, std::nullopt), DownloadAdmission::Start);
}

// A folder in memory: names taken, and what was moved where.
struct FakeFolder {
    std::set<std::string> taken;
    std::vector<std::string> tried;
    bool fail { false };

    // The callback holds this, so the folder must outlive it. It answers true for moved, false for
    // a taken name and an error for a failed move, and commit_download has to treat the three
    // differently.
    MoveWithoutReplacing mover()
    {
        return [this](std::filesystem::path const&, std::filesystem::path const& to) -> Result<bool> {
            // Noted before the outcome is known, so refused and failed tries are listed too.
            tried.push_back(to.filename().string());
            if (fail)
                return make_error("disk gone");
            // insert tells in second whether the name was new, so testing and claiming are one
            // step and a taken name is not replaced.
            return taken.insert(to.filename().string()).second;
        };
    }
};

TEST(Commit, takes_the_first_free_name_and_never_replaces)
{
    FakeFolder folder;
    folder.taken = { "a.txt", "a (1).txt" };
    auto got = commit_download("/d/.a.txt.1.part", "/d", "a.txt", folder.mover());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::filesystem::path("/d/a (2).txt"));
    EXPECT_EQ(folder.tried, (std::vector<std::string> { "a.txt", "a (1).txt", "a (2).txt" }));
}

TEST(Commit, a_move_error_stops_at_once)
{
    FakeFolder folder;
    folder.fail = true;
    EXPECT_FALSE(commit_download("/d/.a.part", "/d", "a.txt", folder.mover()));
    // An error is not the same as a taken name: trying "a (1).txt" next would only repeat a move
    // that cannot work.
    EXPECT_EQ(folder.tried.size(), 1u);
}

TEST(Commit, gives_up_when_every_number_is_taken)
{
    FakeFolder folder;
    folder.taken.insert("a");
    // The upper bound is included, so "a" and each numbered form up to the highest are taken and
    // the search must end in an error.
    for (unsigned n = 1; n <= max_download_number; ++n)
        folder.taken.insert(numbered_download_name("a", n));
    EXPECT_FALSE(commit_download("/d/.a.part", "/d", "a", folder.mover()));
}

} // namespace
} // namespace qf
