/*
 * Tests the registration of a URL scheme under the current user's registry classes, and the path
 * form written there. A table covers ordinary_executable_path on its own. The registry tests then
 * write real keys under a scheme named after the process id, read them back through the Windows
 * API, and rely on the fixture's TearDown to delete them. A scheme counts as registered only if
 * its open command is text that starts this very executable.
 */
#include "toolkit/win32/scheme_registrar_registry.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qf::win32 {
namespace {

struct PathCase {
    char const* name;
    std::wstring path;
    std::wstring want;
};

class OrdinaryExecutablePath : public testing::TestWithParam<PathCase> { };

TEST_P(OrdinaryExecutablePath, drops_the_extended_prefix_only_where_the_path_needs_none)
{
    EXPECT_EQ(ordinary_executable_path(GetParam().path), GetParam().want);
}

// 3 + 257 = 260 characters, one more than fits in MAX_PATH, whose 260 include the terminating NUL.
// Its first 259 characters are therefore the longest path that can do without the prefix.
std::wstring const long_path = L"C:\\" + std::wstring(257, L'a');

// The prefix turns off the usual path parsing, so it has to stay where that parsing would change
// the meaning: a nul folder would become a device and "Apps." would lose its dot. COM10 is no
// reserved name, so there the prefix goes.
INSTANTIATE_TEST_SUITE_P(Table, OrdinaryExecutablePath,
    testing::Values(PathCase { "plain_path_unchanged", L"C:\\Apps\\quillfen.exe", L"C:\\Apps\\quillfen.exe" },
        PathCase { "prefix_dropped", L"\\\\?\\C:\\Apps\\quillfen.exe", L"C:\\Apps\\quillfen.exe" },
        PathCase { "unc_form_kept", L"\\\\?\\UNC\\server\\share\\q.exe", L"\\\\?\\UNC\\server\\share\\q.exe" },
        PathCase { "device_name_kept", L"\\\\?\\C:\\Apps\\nul\\q.exe", L"\\\\?\\C:\\Apps\\nul\\q.exe" },
        PathCase { "device_name_with_extension_kept", L"\\\\?\\C:\\COM1.txt\\q.exe", L"\\\\?\\C:\\COM1.txt\\q.exe" },
        PathCase { "device_lookalike_dropped", L"\\\\?\\C:\\COM10\\q.exe", L"C:\\COM10\\q.exe" },
        PathCase { "forbidden_character_kept", L"\\\\?\\C:\\a<b\\q.exe", L"\\\\?\\C:\\a<b\\q.exe" },
        PathCase { "trailing_dot_kept", L"\\\\?\\C:\\Apps.\\q.exe", L"\\\\?\\C:\\Apps.\\q.exe" },
        PathCase { "too_long_kept", L"\\\\?\\" + long_path, L"\\\\?\\" + long_path },
        PathCase { "longest_ordinary_dropped", L"\\\\?\\" + long_path.substr(0, 259), long_path.substr(0, 259) }),
    [](testing::TestParamInfo<PathCase> const& c) { return std::string(c.param.name); });

// A scheme of its own per run, so runs in one prefix never meet.
std::string test_scheme()
{
    return "qf-test-" + std::to_string(GetCurrentProcessId());
}

// Reads a text value, or the key's default value when the name is null. A missing key, a missing
// value, another type and a text too long for the buffer all give nullopt.
std::optional<std::wstring> read_text(HKEY root, std::wstring const& key, wchar_t const* name)
{
    wchar_t buffer[1024];
    // In bytes, not characters, as RegGetValueW expects. That call also ensures the terminating
    // NUL on which the conversion below depends.
    DWORD bytes = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

bool key_exists(std::wstring const& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    // Only existence matters here, so the handle is closed at once.
    RegCloseKey(opened);
    return true;
}

class RegistrySchemes : public testing::Test {
protected:
    // Runs after a failed assertion too. The result is ignored because a test may have removed the
    // key already.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, scheme_class_key(scheme).c_str()); }

    std::string const scheme = test_scheme();
    std::wstring const exe = L"C:\\Program Files\\Quillfen\\quillfen.exe";
    RegistrySchemeRegistrar registrar { { .identifier = "pro.quillfen.desktop", .executable = exe } };
};

TEST_F(RegistrySchemes, register_writes_the_class_key_that_starts_this_executable)
{
    ASSERT_TRUE(registrar.register_scheme(scheme));
    // Spelled out here instead of calling scheme_class_key, so the test also pins the place in the
    // registry.
    auto const key = L"Software\\Classes\\" + std::wstring(scheme.begin(), scheme.end());
    EXPECT_EQ(read_text(HKEY_CURRENT_USER, key, nullptr), L"URL:pro.quillfen.desktop protocol");
    // The value must exist and be empty: a missing one would read as nullopt, which does not equal
    // an empty text.
    EXPECT_EQ(read_text(HKEY_CURRENT_USER, key, L"URL Protocol"), L"");
    EXPECT_EQ(read_text(HKEY_CURRENT_USER, key + L"\\DefaultIcon", nullptr), exe + L",0");
    // The quotes keep the path with its space in one piece and pass the URL as a single argument.
    EXPECT_EQ(read_text(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr),
        L"\"C:\\Program Files\\Quillfen\\quillfen.exe\" \"%1\"");
    EXPECT_EQ(registrar.is_registered(scheme).value(), true);
}

TEST_F(RegistrySchemes, another_executable_or_no_key_is_not_registered)
{
    EXPECT_EQ(registrar.is_registered(scheme).value(), false);
    // Has the same identifier and differs only in the executable, so the path alone must decide.
    RegistrySchemeRegistrar other({ .identifier = "pro.quillfen.desktop", .executable = L"C:\\Other\\quillfen.exe" });
    ASSERT_TRUE(other.register_scheme(scheme));
    EXPECT_EQ(registrar.is_registered(scheme).value(), false);
    EXPECT_EQ(other.is_registered(scheme).value(), true);
}

TEST_F(RegistrySchemes, unregister_removes_the_whole_key_and_is_idempotent)
{
    ASSERT_TRUE(registrar.register_scheme(scheme));
    ASSERT_TRUE(registrar.unregister_scheme(scheme));
    EXPECT_FALSE(key_exists(scheme_class_key(scheme)));
    EXPECT_EQ(registrar.is_registered(scheme).value(), false);
    // The key is already gone at this point, and that still counts as success.
    EXPECT_TRUE(registrar.unregister_scheme(scheme));
}

// Whatever another program left under the key, the check answers and nothing crashes.
TEST_F(RegistrySchemes, values_of_other_types_are_not_a_registration)
{
    auto const command_key = scheme_class_key(scheme) + L"\\shell\\open\\command";
    HKEY key = nullptr;
    // Creates the missing parent keys as well, so the command key exists without any of the values
    // a registration would write.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, command_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    DWORD const number = 1542;
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<BYTE const*>(&number), sizeof(number)),
        ERROR_SUCCESS);
    EXPECT_EQ(registrar.is_registered(scheme).value(), false);
    // Text without its terminating NUL and of an odd byte count is still read as text.
    auto const command = open_command(exe);
    // The size leaves out the terminating NUL, which the registry stores just as it is given.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(command.data()),
                  static_cast<DWORD>(command.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
    EXPECT_EQ(registrar.is_registered(scheme).value(), true);
    // Three bytes are one and a half wide characters, so a reader that takes the data for whole
    // characters would go wrong.
    ASSERT_EQ(
        RegSetValueExW(key, nullptr, 0, REG_BINARY, reinterpret_cast<BYTE const*>(command.data()), 3), ERROR_SUCCESS);
    EXPECT_EQ(registrar.is_registered(scheme).value(), false);
    RegCloseKey(key);
    // Register overwrites the wrong value.
    ASSERT_TRUE(registrar.register_scheme(scheme));
    EXPECT_EQ(registrar.is_registered(scheme).value(), true);
}

} // namespace
} // namespace qf::win32
