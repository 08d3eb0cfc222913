#include "toolkit/win32/scheme_registrar_registry.h"

#include "toolkit/win32/scheme_registration.h"
#include "toolkit/win32/system_error.h"
#include "toolkit/win32/wide.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>

namespace qf::win32 {

namespace {

constexpr std::wstring_view extended_prefix = L"\\\\?\\";
namespace entries = scheme_registration;

Error registry_error(std::string_view what, std::wstring_view key, LSTATUS status)
{
    return Error { std::string(what) + " '" + to_utf8(key)
        + "': " + system_reason(static_cast<unsigned long>(status)) };
}

// Closes its handle when it leaves scope; null means nothing was opened. Use out() for one open
// per object, because a second would overwrite the first handle without closing it.
class Key {
public:
    Key() = default;
    Key(Key const&) = delete;
    Key& operator=(Key const&) = delete;
    ~Key()
    {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key { nullptr };
};

// Opens the key or creates it along with any missing parents, then writes one text value. A null
// name writes the key's default value.
Result<void> set_text(HKEY root, std::wstring const& key, wchar_t const* name, std::wstring const& value)
{
    Key opened;
    LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, opened.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return std::unexpected(registry_error("cannot create the registry key", key, status));
    // The size is in bytes and counts the terminator: a text of 2 characters takes (2 + 1) * 2 = 6
    // bytes.
    auto const bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(opened.get(), name, 0, REG_SZ, reinterpret_cast<BYTE const*>(value.c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return std::unexpected(registry_error("cannot write the registry key", key, status));
    return {};
}

// The key's default value as text; nothing when the key or value is missing or is not text.
Result<std::optional<std::wstring>> read_default_text(HKEY root, std::wstring const& key)
{
    DWORD bytes = 0;
    // Without a buffer this call only reports the size needed.
    LSTATUS status = RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    // The value may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        // Each round first judges the previous call: the size query in round one, the last read
        // after that. ERROR_MORE_DATA passes both checks, and the size that call left in bytes
        // sets the next, larger buffer.
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE)
            return std::nullopt;
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return std::unexpected(registry_error("cannot read the registry key", key, status));
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            // The reported size includes the terminator, which must go or the comparison in
            // is_registered would never match.
            value.resize(std::min(value.size(), bytes / sizeof(wchar_t)));
            while (!value.empty() && value.back() == L'\0')
                value.pop_back();
            return value;
        }
    }
    // Reached only when the fourth read still found the buffer too small.
    return std::unexpected(registry_error("cannot read the registry key", key, status));
}

// Any failure to open the key for reading, denied access included, counts as absent.
bool key_exists(HKEY root, std::wstring const& key)
{
    Key opened;
    return RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, opened.out()) == ERROR_SUCCESS;
}

// For "com1 .txt" the stem is "com1 ", which becomes "COM1" and is reserved; "COM10" has five
// characters and is not.
bool is_reserved_device_name(std::wstring_view component)
{
    // A device name stays reserved with any extension and trailing spaces: "nul.txt", "COM1 ".
    auto const stem = component.substr(0, component.find(L'.'));
    std::wstring upper;
    for (wchar_t c : stem)
        upper.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))));
    while (!upper.empty() && upper.back() == L' ')
        upper.pop_back();
    static constexpr std::array<std::wstring_view, 4> plain { L"CON", L"PRN", L"AUX", L"NUL" };
    if (std::find(plain.begin(), plain.end(), upper) != plain.end())
        return true;
    return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) && upper[3] >= L'1'
        && upper[3] <= L'9';
}

bool is_ordinary_drive_path(std::wstring_view path)
{
    // MAX_PATH counts the terminating null, so the longest path accepted is one character shorter.
    // The lower bound of 3 is the length of "C:\" and makes the indexing below valid.
    if (path.size() >= MAX_PATH || path.size() < 3)
        return false;
    bool const drive = std::iswalpha(static_cast<wint_t>(path[0])) && path[1] == L':' && path[2] == L'\\';
    if (!drive)
        return false;
    auto const rest = path.substr(3);
    for (wchar_t c : rest) {
        if (c < 32 || std::wstring_view(L"<>:\"/|?*").find(c) != std::wstring_view::npos)
            return false;
    }
    std::size_t start = 0;
    // Walks the components between backslashes. For "a\b" it sees "a", moves start to 2, sees "b",
    // and ends with start at 4. An empty component, as after a trailing backslash, is accepted.
    while (start <= rest.size()) {
        auto const end = std::min(rest.find(L'\\', start), rest.size());
        auto const component = rest.substr(start, end - start);
        // "." and ".." mean something else without the prefix; so do trailing dots and spaces.
        if (component == L"." || component == L".." || is_reserved_device_name(component)
            || (!component.empty() && (component.back() == L'.' || component.back() == L' ')))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::wstring scheme_class_key(std::string_view scheme)
{
    return to_wide(entries::classes_key) + to_wide(scheme);
}

std::wstring open_command(std::wstring_view executable)
{
    return to_wide(entries::open_command_prefix) + std::wstring(executable) + to_wide(entries::open_command_suffix);
}

// "\\?\C:\Apps\q.exe" becomes "C:\Apps\q.exe", while "\\?\UNC\server\share" stays whole because
// its rest does not start with a drive letter.
std::wstring ordinary_executable_path(std::wstring_view path)
{
    if (path.starts_with(extended_prefix) && is_ordinary_drive_path(path.substr(extended_prefix.size())))
        return std::wstring(path.substr(extended_prefix.size()));
    return std::wstring(path);
}

RegistrySchemeRegistrar::RegistrySchemeRegistrar(RegistrySchemeRegistrarOptions options)
    : m_options(std::move(options))
{
}

Result<void> RegistrySchemeRegistrar::register_scheme(std::string_view scheme)
{
    auto const key = scheme_class_key(scheme);
    auto const description
        = to_wide(entries::description_prefix) + to_wide(m_options.identifier) + to_wide(entries::description_suffix);
    if (auto done = set_text(HKEY_CURRENT_USER, key, nullptr, description); !done)
        return done;
    if (auto done = set_text(HKEY_CURRENT_USER, key, to_wide(entries::url_protocol_value).c_str(), L""); !done)
        return done;
    if (auto done = set_text(HKEY_CURRENT_USER, key + to_wide(entries::default_icon_key), nullptr,
            m_options.executable + to_wide(entries::default_icon_suffix));
        !done)
        return done;
    return set_text(
        HKEY_CURRENT_USER, key + to_wide(entries::open_command_key), nullptr, open_command(m_options.executable));
}

// A scheme with no key under either root succeeds. A failed deletion returns at once, so the
// user's key stays when the machine's cannot be deleted.
Result<void> RegistrySchemeRegistrar::unregister_scheme(std::string_view scheme)
{
    auto const key = scheme_class_key(scheme);
    for (HKEY root : { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER }) {
        if (!key_exists(root, key))
            continue;
        if (LSTATUS const status = RegDeleteTreeW(root, key.c_str()); status != ERROR_SUCCESS)
            return std::unexpected(registry_error("cannot delete the registry key", key, status));
    }
    return {};
}

Result<bool> RegistrySchemeRegistrar::is_registered(std::string_view scheme)
{
    auto const command_key = scheme_class_key(scheme) + to_wide(entries::open_command_key);
    // The user's classes hide the machine's wherever the user has the key.
    HKEY const root = key_exists(HKEY_CURRENT_USER, command_key) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    auto command = read_default_text(root, command_key);
    if (!command)
        return std::unexpected(command.error());
    return command->has_value() && **command == open_command(m_options.executable);
}

std::unique_ptr<SchemeRegistrar> make_registry_scheme_registrar(std::string_view identifier)
{
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD const length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return nullptr;
        // A truncated path returns the full buffer size, so only a smaller length proves that the
        // path is complete.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Doubling from 260 goes through 520 and 1040 up to 33280, the first size past this limit;
        // if that is still too small, the search gives up.
        if (path.size() >= 32768)
            return nullptr;
        path.resize(path.size() * 2);
    }
    return std::make_unique<RegistrySchemeRegistrar>(RegistrySchemeRegistrarOptions {
        .identifier = std::string(identifier), .executable = ordinary_executable_path(path) });
}

} // namespace qf::win32
