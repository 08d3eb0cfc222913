/*
 * Tests that quoted arguments survive Windows command-line parsing, and that opening or revealing
 * something that does not exist reports an error. The quoting test sends each argument through the
 * system's own parser and compares the outcome. The opener tests use paths expected to be missing;
 * opening answers through a callback, which open_and_wait turns into a blocking call, while reveal
 * returns its result directly.
 */
#include "toolkit/win32/shell_external_opener.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <future>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <string>
#include <vector>

namespace qf::win32 {
namespace {

// What the C runtime and CommandLineToArgvW read from a command line.
std::vector<std::wstring> parse(std::wstring const& line)
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(args, args + count);
    // The array and its strings are one allocation, so a single LocalFree releases them, after
    // they have been copied.
    LocalFree(args);
    return out;
}

TEST(QuoteArgument, every_argument_reads_back_as_itself_and_alone)
{
    std::wstring const cases[] = {
        L"https://example.com/a?b=c&d=e",
        L"",
        L"two words",
        L"C:\\Program Files\\",
        L"say \"hi\"",
        L"back\\\\\"slash",
        L"tab\there",
        L"trailing\\\\",
        L"%1 & | < > ^",
    };
    for (auto const& argument : cases) {
        // The first word is parsed by rules of its own, so the argument stands second. The word
        // after it shows that the quoting ends where it should.
        auto const args = parse(L"program.exe " + quote_argument(argument) + L" next");
        ASSERT_EQ(args.size(), 3u) << to_utf8(argument);
        EXPECT_EQ(args[1], argument);
        EXPECT_EQ(args[2], L"next");
    }
}

Result<void> open_and_wait(ExternalOpener& opener, std::string target)
{
    std::promise<Result<void>> outcome;
    opener.open(std::move(target), [&](Result<void> result) { outcome.set_value(std::move(result)); });
    // Blocks until the callback has run, which also keeps the promise alive while the callback
    // refers to it.
    return outcome.get_future().get();
}

TEST(ShellExternalOpener, a_missing_file_is_reported_to_the_caller)
{
    auto opener = make_shell_external_opener();
    auto const outcome = open_and_wait(*opener, "C:\\no\\such\\folder\\file.qfnone");
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().message.empty());
}

TEST(ShellExternalOpener, reveal_of_a_path_the_shell_cannot_name_fails_with_the_path)
{
    auto opener = make_shell_external_opener();
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::string const folder = to_utf8(temp);
    // GetTempPathW returns a path ending in a backslash, so the name can be appended directly.
    std::string const missing = folder + "qf-no-such-item.txt";
    auto const outcome = opener->reveal(folder, { missing });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, convert_path_message(missing));
    // With no items to select, the folder itself must be nameable.
    EXPECT_EQ(opener->reveal("C:\\no\\such\\folder", {}).error().message, convert_path_message("C:\\no\\such\\folder"));
    EXPECT_TRUE(opener->reveal(folder, {}));
}

} // namespace
} // namespace qf::win32
