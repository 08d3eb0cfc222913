/*
 * Each test drives XdgSchemeRegistrar against a fresh temporary root, whose data and config
 * subfolders take the place of the user's own, then compares the desktop entry and mimeapps.list
 * as exact text. Both files together decide the answer of is_registered, so the tests seed or read
 * them directly between calls. A separate parameterised suite checks desktop_exec_value on its own
 * and touches no disk.
 */
#include "toolkit/linux/scheme_registrar_xdg.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace qf {
namespace {

std::string read_text(std::filesystem::path const& path)
{
    // A missing file yields an empty string rather than a failure, so a test that cares about
    // absence has to ask the file system.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(std::filesystem::path const& path, std::string_view text)
{
    // The config folder does not exist in a fresh root, and opening the stream would fail without
    // it.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registrar reads it.
    std::ofstream(path) << text;
}

struct XdgRegistrar : ::testing::Test {
    std::filesystem::path root;
    // The space makes the Exec quoting matter in the full registration test too.
    std::filesystem::path executable = "/opt/Quill Fen/bin/quillfen";

    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string.
        std::string name = (std::filesystem::temp_directory_path() / "qf-registrar-XXXXXX").string();
        root = ::mkdtemp(name.data());
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Passing another path gives a second installation that shares the same two files.
    XdgSchemeRegistrar registrar(std::filesystem::path exe = {})
    {
        return XdgSchemeRegistrar(
            { "pro.quillfen.desktop", "Quillfen", exe.empty() ? executable : exe, root / "data", root / "config" });
    }
    // The identifier already ends in ".desktop" and the file suffix is added to it, hence the
    // doubled ending.
    std::filesystem::path entry() const { return root / "data/applications/pro.quillfen.desktop.desktop"; }
    std::filesystem::path mimeapps() const { return root / "config/mimeapps.list"; }
};

TEST_F(XdgRegistrar, register_writes_the_entry_and_makes_it_the_default_keeping_other_lines)
{
    // The scheme already has a default here, so registering must replace that one line in place
    // and keep the order of the rest.
    write_text(mimeapps(),
        "[Default Applications]\n"
        "x-scheme-handler/https=recorder.desktop\n"
        "x-scheme-handler/quillfen=old.desktop\n"
        "\n"
        "[Added Associations]\n"
        "text/plain=editor.desktop;\n");
    auto r = registrar();
    ASSERT_TRUE(r.register_scheme("quillfen"));

    EXPECT_EQ(read_text(entry()),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillfen\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "Exec=\"/opt/Quill Fen/bin/quillfen\" %u\n"
        "MimeType=x-scheme-handler/quillfen;\n");
    EXPECT_EQ(read_text(mimeapps()),
        "[Default Applications]\n"
        "x-scheme-handler/https=recorder.desktop\n"
        "x-scheme-handler/quillfen=pro.quillfen.desktop.desktop\n"
        "\n"
        "[Added Associations]\n"
        "text/plain=editor.desktop;\n");
    EXPECT_EQ(r.is_registered("quillfen"), true);
    // The files still name the scheme, so this answer depends on the executable in the entry.
    EXPECT_EQ(registrar("/usr/bin/other").is_registered("quillfen"), false) << "another executable";
    EXPECT_EQ(r.is_registered("other"), false);
}

TEST_F(XdgRegistrar, register_creates_both_files_when_missing)
{
    auto r = registrar();
    EXPECT_EQ(r.is_registered("quillfen"), false);
    ASSERT_TRUE(r.register_scheme("quillfen"));
    EXPECT_EQ(
        read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/quillfen=pro.quillfen.desktop.desktop\n");
    EXPECT_EQ(r.is_registered("quillfen"), true);
    ASSERT_TRUE(r.register_scheme("quillfen")) << "a second register changes nothing";
    // A scheme added twice would read
    // "MimeType=x-scheme-handler/quillfen;x-scheme-handler/quillfen;" and not match.
    EXPECT_NE(read_text(entry()).find("MimeType=x-scheme-handler/quillfen;\n"), std::string::npos);
}

TEST_F(XdgRegistrar, unregister_removes_only_what_names_the_entry)
{
    auto r = registrar();
    ASSERT_TRUE(r.register_scheme("quillfen"));
    ASSERT_TRUE(r.register_scheme("web+quill"));
    // The old text is read before write_text truncates the file, so this appends a line.
    write_text(mimeapps(), read_text(mimeapps()) + "x-scheme-handler/other=someone.desktop\n");

    ASSERT_TRUE(r.unregister_scheme("quillfen"));
    EXPECT_EQ(r.is_registered("quillfen"), false);
    EXPECT_EQ(r.is_registered("web+quill"), true);
    EXPECT_NE(read_text(entry()).find("MimeType=x-scheme-handler/web+quill;\n"), std::string::npos);

    ASSERT_TRUE(r.unregister_scheme("web+quill"));
    // The entry lists both schemes, so it goes only with the last of them.
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/other=someone.desktop\n");
    ASSERT_TRUE(r.unregister_scheme("web+quill")) << "nothing left to remove is not an error";
}

TEST_F(XdgRegistrar, a_default_that_names_another_application_is_left_alone)
{
    // The first name in the list is the default, and ours is second. Unregistering cuts our name
    // alone, with no entry file on disk.
    write_text(mimeapps(),
        "[Default Applications]\nx-scheme-handler/quillfen=someone.desktop;pro.quillfen.desktop.desktop;\n");
    auto r = registrar();
    EXPECT_EQ(r.is_registered("quillfen"), false);
    ASSERT_TRUE(r.unregister_scheme("quillfen"));
    EXPECT_EQ(read_text(mimeapps()), "[Default Applications]\nx-scheme-handler/quillfen=someone.desktop;\n");
}

struct ExecCase {
    // Becomes part of the gtest name, so it must be unique and use only letters, digits and
    // underscores.
    std::string_view name;
    std::string_view executable;
    std::string_view want;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase> { };

TEST_P(DesktopExec, quotes_the_executable_so_that_it_is_one_argument)
{
    EXPECT_EQ(desktop_exec_value(std::string(GetParam().executable)), GetParam().want);
}

// Two escapes apply in turn: quoting puts a backslash before a double quote, dollar, backtick or
// backslash, then the file's string rule doubles every backslash. So one backslash becomes two,
// then four. A percent sign is doubled because a single one starts a field code such as %u, and a
// newline becomes a backslash and an n.
INSTANTIATE_TEST_SUITE_P(Cases, DesktopExec,
    ::testing::Values(ExecCase { "plain", "/usr/bin/quillfen", R"("/usr/bin/quillfen" %u)" },
        ExecCase { "space", "/opt/a b/q", R"("/opt/a b/q" %u)" },
        ExecCase { "double_quote", "/opt/a\"b/q", R"("/opt/a\\"b/q" %u)" },
        ExecCase { "dollar_and_backtick", "/opt/$x`y`/q", R"("/opt/\\$x\\`y\\`/q" %u)" },
        ExecCase { "backslash", "/opt/a\\b/q", R"("/opt/a\\\\b/q" %u)" },
        ExecCase { "percent", "/opt/100%/q", R"("/opt/100%%/q" %u)" },
        ExecCase { "newline", "/opt/a\nb/q", R"("/opt/a\nb/q" %u)" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace qf
