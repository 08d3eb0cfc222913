#include "toolkit/download_names.h"

#include "url/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qf {

namespace {

// The longest extension kept whole when a name is cut; a longer "extension" is just part of
// the name.
constexpr std::size_t max_kept_extension_bytes = 16;

// Characters that never belong in a file name: controls, and formatting characters that are
// invisible or reorder what the user reads (a right-to-left override shows "gpj.exe" as
// "exe.jpg").
bool is_removed(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x200B || c == 0x200E || c == 0x200F
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Separators on either system and the characters Windows does not allow in names.
bool is_replaced(char32_t c)
{
    switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

bool is_trimmed(char c)
{
    return c == '.' || c == ' ';
}

std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

// Windows opens a device, not a file, for these names whatever their extension.
bool is_device_name(std::string_view name)
{
    auto const stem = lower_ascii(name.substr(0, name.find('.')));
    static constexpr std::array<std::string_view, 4> plain { "con", "prn", "aux", "nul" };
    if (std::find(plain.begin(), plain.end(), stem) != plain.end())
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// The byte where a name's last extension starts ("." included), or npos for none. A leading
// dot starts no extension.
std::size_t extension_start(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string_view::npos;
    return dot;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void trim(std::string& name)
{
    auto const first = std::find_if_not(name.begin(), name.end(), is_trimmed);
    name.erase(name.begin(), first);
    while (!name.empty() && is_trimmed(name.back()))
        name.pop_back();
}

// Cuts a name beyond max_download_name_bytes on a character boundary, keeping a short extension.
void fit_to_limit(std::string& name)
{
    if (name.size() <= max_download_name_bytes)
        return;
    auto const dot = extension_start(name);
    std::string extension;
    if (dot != std::string::npos && name.size() - dot <= max_kept_extension_bytes)
        extension = name.substr(dot);
    std::string cut(cut_utf8(name, max_download_name_bytes - extension.size()));
    trim(cut);
    name = (cut.empty() ? std::string(fallback_download_name) : cut) + extension;
}

} // namespace

std::string safe_download_name(std::string_view suggested)
{
    auto const text = url::utf8_decode_without_bom(suggested);
    std::string name;
    name.reserve(std::min(text.size(), max_download_name_bytes * 2));
    for (std::size_t at = 0; at < text.size();) {
        // Well-formed here: utf8_decode_without_bom replaced every bad sequence.
        auto const decoded = url::decode_utf8_code_point(text, at);
        if (is_replaced(decoded.code_point))
            name += '_';
        else if (!is_removed(decoded.code_point))
            name.append(text, at, decoded.length);
        at += decoded.length;
    }
    trim(name);

    fit_to_limit(name);
    if (name.empty())
        return std::string(fallback_download_name);
    if (is_device_name(name)) {
        // After the cut, which may leave a device name; the "_" must fit too.
        name.insert(0, "_");
        fit_to_limit(name);
    }
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned number)
{
    if (number == 0)
        return std::string(name);
    auto const suffix = " (" + std::to_string(number) + ")";
    auto const dot = extension_start(name);
    if (dot == std::string_view::npos)
        return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::string partial_download_name(std::string_view safe_name, std::string_view unique)
{
    return "." + std::string(safe_name) + "." + std::string(unique) + ".part";
}

DownloadAdmission admit_download(std::optional<std::uint64_t> announced_bytes, std::optional<std::uint64_t> free_bytes)
{
    if (announced_bytes && free_bytes && *announced_bytes > *free_bytes)
        return DownloadAdmission::RefuseTooLarge;
    return DownloadAdmission::Start;
}

Result<std::filesystem::path> commit_download(std::filesystem::path const& partial, std::filesystem::path const& folder,
    std::string_view safe_name, MoveWithoutReplacing const& move)
{
    for (unsigned number = 0; number <= max_download_number; ++number) {
        auto target = folder / numbered_download_name(safe_name, number);
        auto moved = move(partial, target);
        if (!moved)
            return std::unexpected(moved.error());
        if (*moved)
            return target;
    }
    return make_error("every name for '" + std::string(safe_name) + "' is taken in " + folder.string());
}

} // namespace qf
