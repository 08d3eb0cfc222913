/*
 * Registers URL schemes by editing two line-based key files: the application's desktop entry and
 * the user's mimeapps.list. Each operation reads a file into a vector of lines, changes keys
 * inside one group and writes the whole file back, so other groups, comments and their order
 * survive. The files hold all the state and are read again on every call. Registering writes the
 * entry before the default that names it, and unregistering drops the default before the entry, so
 * a failure between the two steps leaves no new default without its entry.
 */
#include "toolkit/linux/scheme_registrar_xdg.h"

#include "toolkit/atomic_file.h"
#include "toolkit/linux/xdg_folders.h"
#include "url/infra.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qf {

namespace {

// The headers carry their brackets because find_group compares them with the whole trimmed line.
constexpr std::string_view entry_group = "[Desktop Entry]";
constexpr std::string_view defaults_group = "[Default Applications]";
constexpr std::string_view scheme_mime_prefix = "x-scheme-handler/";
constexpr std::string_view mime_type_key = "MimeType";
constexpr std::string_view exec_key = "Exec";
constexpr std::string_view mimeapps_file = "mimeapps.list";
constexpr std::string_view applications_folder = "applications";

using Lines = std::vector<std::string>;

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it; blank text gives an empty view.
std::string_view trim(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Missing file: nothing. Other failures: the error.
Result<std::optional<Lines>> read_lines(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        // For a missing file exists() returns false and leaves the error clear, so an error here
        // means the path could not be examined, for example for lack of permission.
        if (error)
            return make_error("cannot inspect " + path.string() + ": " + error.message());
        return std::optional<Lines> {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("cannot read " + path.string());
    Lines lines;
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends are accepted; write_lines ends lines with a plain newline, so
        // such a file is converted when it is next saved.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    // Reaching the end of the file also ends the loop and sets the fail bit, so only bad() tells a
    // real read error from normal completion.
    if (in.bad())
        return make_error("cannot read " + path.string());
    return std::optional<Lines> { std::move(lines) };
}

// Replaced whole, so a reader never sees half a file and two registrations at once never mix.
Result<void> write_lines(std::filesystem::path const& path, Lines const& lines)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return make_error("cannot create " + path.parent_path().string() + ": " + error.message());
    std::string text;
    for (auto const& line : lines) {
        text += line;
        text += '\n';
    }
    return write_file_atomically(path, text);
}

// Line indices, valid only until a line is inserted into or erased from the vector.
struct GroupRange {
    std::size_t header;
    std::size_t end; // one past the group's last line
};

// The first group with this header wins, and it runs up to the next line that starts with a
// bracket, or the end of the file. For the lines "[A]", "x=1", "", "[B]", looking up "[A]" gives
// header 0 and end 3, the blank line included.
std::optional<GroupRange> find_group(Lines const& lines, std::string_view header)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) != header)
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !trim(lines[end]).starts_with('['))
            ++end;
        return GroupRange { i, end };
    }
    return std::nullopt;
}

// Returns the first match. The whole text before the first equals sign must be the key, so a
// commented "#Exec=..." or a localized "Name[de]=..." does not match "Exec" or "Name".
std::optional<std::size_t> find_key(Lines const& lines, GroupRange group, std::string_view key)
{
    for (std::size_t i = group.header + 1; i < group.end; ++i) {
        std::string_view const line = lines[i];
        auto const equals = line.find('=');
        if (equals != std::string_view::npos && trim(line.substr(0, equals)) == key)
            return i;
    }
    return std::nullopt;
}

// A missing group or key gives nullopt, while a key with nothing after the equals sign gives an
// empty string. Only the first equals sign separates, so the value may contain more of them.
std::optional<std::string> key_value(Lines const& lines, std::string_view header, std::string_view key)
{
    auto const group = find_group(lines, header);
    if (!group)
        return std::nullopt;
    auto const index = find_key(lines, *group, key);
    if (!index)
        return std::nullopt;
    std::string_view const line = lines[*index];
    return std::string(trim(line.substr(line.find('=') + 1)));
}

// Replaces the key's line, or adds the key, or adds the group with it. The value is written as it
// is, so callers must escape it beforehand.
void set_key(Lines& lines, std::string_view header, std::string_view key, std::string_view value)
{
    std::string const line = std::string(key) + "=" + std::string(value);
    auto group = find_group(lines, header);
    if (!group) {
        // Puts one blank line before the new group, unless the file is empty or already ends with
        // a blank line.
        if (!lines.empty() && !trim(lines.back()).empty())
            lines.emplace_back();
        lines.emplace_back(header);
        lines.push_back(line);
        return;
    }
    if (auto const index = find_key(lines, *group, key)) {
        lines[*index] = line;
        return;
    }
    // After the group's last non-empty line, so blank separators stay where they were.
    auto insert_at = group->end;
    while (insert_at > group->header + 1 && trim(lines[insert_at - 1]).empty())
        --insert_at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), line);
}

// Does nothing when the group or key is absent. The header stays even if its group becomes empty.
void remove_key(Lines& lines, std::string_view header, std::string_view key)
{
    auto const group = find_group(lines, header);
    if (!group)
        return;
    if (auto const index = find_key(lines, *group, key))
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*index));
}

// Blank items are dropped and the final semicolon is optional: "a; ;b" gives "a" and "b". Without
// a semicolon, substr with npos takes the rest of the text and the loop ends.
std::vector<std::string> split_list(std::string_view value)
{
    std::vector<std::string> items;
    while (!value.empty()) {
        auto const semicolon = value.find(';');
        auto const item = trim(value.substr(0, semicolon));
        if (!item.empty())
            items.emplace_back(item);
        if (semicolon == std::string_view::npos)
            break;
        value.remove_prefix(semicolon + 1);
    }
    return items;
}

// Every item is followed by a semicolon, the last one too, so "a" and "b" become "a;b;" and an
// empty list becomes an empty string.
std::string join_list(std::vector<std::string> const& items)
{
    std::string value;
    for (auto const& item : items)
        value += item + ";";
    return value;
}

// A string value of a desktop entry or key file.
std::string escape_value(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

// The scheme is used as passed. Callers compare the result with lowercased items of the entry, so
// the scheme has to arrive in lowercase to match.
std::string mime_type(std::string_view scheme)
{
    return std::string(scheme_mime_prefix) + std::string(scheme);
}

} // namespace

// Two layers of escaping apply in this order: the quoting of the Exec argument, then the escaping
// of any string value in the file. The path /opt/a$b is first quoted as "/opt/a\$b", and the
// second layer doubles the backslash, giving "/opt/a\\$b" %u in the file.
std::string desktop_exec_value(std::filesystem::path const& executable)
{
    std::string quoted = "\"";
    for (char c : executable.native()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        // A percent sign starts a field code such as %u, so a literal one in the path is doubled.
        if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted += "\" %u";
    return escape_value(quoted);
}

Result<XdgSchemeRegistrarOptions> current_xdg_registrar_options(
    std::string_view identifier, std::string_view display_name)
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("cannot find this executable: " + error.message());
    auto data_home = xdg_folder(XdgFolder::DataHome);
    if (!data_home)
        return std::unexpected(data_home.error());
    auto config_home = xdg_folder(XdgFolder::ConfigHome);
    if (!config_home)
        return std::unexpected(config_home.error());
    return XdgSchemeRegistrarOptions { std::string(identifier), std::string(display_name), std::move(executable),
        std::move(*data_home), std::move(*config_home) };
}

// The reason for a failure is dropped here; callers see only a null registrar and must check for
// it.
std::unique_ptr<SchemeRegistrar> make_xdg_scheme_registrar(std::string_view identifier, std::string_view display_name)
{
    auto options = current_xdg_registrar_options(identifier, display_name);
    if (!options)
        return nullptr;
    return std::make_unique<XdgSchemeRegistrar>(std::move(*options));
}

XdgSchemeRegistrar::XdgSchemeRegistrar(XdgSchemeRegistrarOptions options)
    : m_options(std::move(options))
{
}

std::filesystem::path XdgSchemeRegistrar::entry_path() const
{
    return m_options.data_home / applications_folder / (m_options.identifier + ".desktop");
}

std::filesystem::path XdgSchemeRegistrar::mimeapps_path() const
{
    return m_options.config_home / mimeapps_file;
}

Result<void> XdgSchemeRegistrar::register_scheme(std::string_view scheme)
{
    auto const entry_file = entry_path();
    auto existing = read_lines(entry_file);
    if (!existing)
        return std::unexpected(existing.error());
    Lines entry = existing->value_or(Lines {});
    // These keys are written only when the group does not exist yet, so changes made to an
    // existing entry, such as another Name, are kept.
    if (!find_group(entry, entry_group)) {
        set_key(entry, entry_group, "Type", "Application");
        set_key(entry, entry_group, "Name", escape_value(m_options.display_name));
        set_key(entry, entry_group, "Terminal", "false");
        set_key(entry, entry_group, "NoDisplay", "true");
    }
    auto types = split_list(key_value(entry, entry_group, mime_type_key).value_or(""));
    auto const type = mime_type(scheme);
    // Compared in lowercase, so registering twice, or over an entry written in another case, adds
    // no duplicate.
    if (std::ranges::none_of(types, [&](auto const& t) { return url::ascii_lowercase(t) == type; }))
        types.push_back(type);
    // Written on every registration, so registering again after the executable has moved repairs
    // the entry.
    set_key(entry, entry_group, exec_key, desktop_exec_value(m_options.executable));
    set_key(entry, entry_group, mime_type_key, join_list(types));
    auto written = write_lines(entry_file, entry);
    if (!written)
        return written;

    auto const defaults_file = mimeapps_path();
    auto current = read_lines(defaults_file);
    if (!current)
        return std::unexpected(current.error());
    Lines defaults = current->value_or(Lines {});
    // Replaces the scheme's whole value, which makes this entry its only listed handler and so the
    // first one, as is_registered requires.
    set_key(defaults, defaults_group, type, entry_file.filename().string());
    return write_lines(defaults_file, defaults);
}

Result<void> XdgSchemeRegistrar::unregister_scheme(std::string_view scheme)
{
    auto const type = mime_type(scheme);
    auto const entry_file = entry_path();
    auto const entry_id = entry_file.filename().string();

    auto const defaults_file = mimeapps_path();
    auto current = read_lines(defaults_file);
    if (!current)
        return std::unexpected(current.error());
    if (*current) {
        Lines defaults = std::move(**current);
        if (auto value = key_value(defaults, defaults_group, type)) {
            auto handlers = split_list(*value);
            // Takes out only this entry, so other handlers of the scheme keep their order. When it
            // was not listed, the file is not written at all.
            if (std::erase(handlers, entry_id) > 0) {
                if (handlers.empty())
                    remove_key(defaults, defaults_group, type);
                else
                    set_key(defaults, defaults_group, type, join_list(handlers));
                auto written = write_lines(defaults_file, defaults);
                if (!written)
                    return written;
            }
        }
    }

    auto existing = read_lines(entry_file);
    if (!existing)
        return std::unexpected(existing.error());
    // No entry file means there is nothing left to remove, which counts as success.
    if (!*existing)
        return {};
    Lines entry = std::move(**existing);
    auto types = split_list(key_value(entry, entry_group, mime_type_key).value_or(""));
    // A count of zero means the entry never listed the scheme; it is then left untouched, even if
    // it lists no scheme at all.
    if (std::erase_if(types, [&](auto const& t) { return url::ascii_lowercase(t) == type; }) == 0)
        return {};
    if (types.empty()) {
        std::error_code error;
        std::filesystem::remove(entry_file, error);
        if (error)
            return make_error("cannot remove " + entry_file.string() + ": " + error.message());
        return {};
    }
    set_key(entry, entry_group, mime_type_key, join_list(types));
    return write_lines(entry_file, entry);
}

// Missing files, groups or keys answer false; only a file that cannot be read is an error.
Result<bool> XdgSchemeRegistrar::is_registered(std::string_view scheme)
{
    auto const type = mime_type(scheme);
    auto const entry_file = entry_path();
    auto defaults = read_lines(mimeapps_path());
    if (!defaults)
        return std::unexpected(defaults.error());
    if (!*defaults)
        return false;
    auto const handlers = split_list(key_value(**defaults, defaults_group, type).value_or(""));
    // Being listed is not enough: with "other.desktop;" ahead of this entry, the other application
    // is the default.
    if (handlers.empty() || handlers.front() != entry_file.filename().string())
        return false;
    auto entry = read_lines(entry_file);
    if (!entry)
        return std::unexpected(entry.error());
    if (!*entry)
        return false;
    auto const types = split_list(key_value(**entry, entry_group, mime_type_key).value_or(""));
    if (std::ranges::none_of(types, [&](auto const& t) { return url::ascii_lowercase(t) == type; }))
        return false;
    // Compares the stored text with exactly what register_scheme would write, so an entry for
    // another path, or one quoted differently, does not count. A missing Exec key is an empty
    // optional and compares unequal.
    return key_value(**entry, entry_group, exec_key) == desktop_exec_value(m_options.executable);
}

} // namespace qf
