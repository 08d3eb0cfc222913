#pragma once

// What a downloaded file is called and how it reaches its name. The name comes from a server
// (Content-Disposition) or a page (<a download>), so it is hostile input: it must name exactly
// one new file in the download folder, on Linux and on Windows alike, and never one that a
// shell or the desktop treats specially (hidden files, device names, bidirectional tricks that
// show "exe" as "txt").

#include "toolkit/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// File names never grow beyond this many bytes, extension included, so that the numbered form
// ("name (12).ext") and the partial form of a download still fit the usual 255-byte limit of a
// file name.
inline constexpr std::size_t max_download_name_bytes = 200;
// A name that sanitizes to nothing.
inline constexpr std::string_view fallback_download_name = "download";
// Numbered names are tried up to this number; beyond it the download fails instead of probing
// the folder without end.
inline constexpr unsigned max_download_number = 9999;

// Pure. The suggested name made safe: path separators and the characters Windows forbids
// become "_", control and invisible formatting characters (C0, DEL, C1, bidirectional marks)
// are removed, invalid UTF-8 becomes "_", leading dots and spaces and trailing dots and spaces
// go, a Windows device name ("CON", "nul.txt") gets a leading "_", and the name is cut to
// max_download_name_bytes on a character boundary, keeping a short extension. Never empty.
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// Pure. `name` for 0, else "stem (n).ext", the number before the last extension
// ("report (1).pdf", "archive.tar (1).gz", "README (2)").
[[nodiscard]] std::string numbered_download_name(std::string_view name, unsigned number);

// Pure. The hidden name the file has while it is still being written, in the same folder as its
// final name so the last step is a rename. `unique` tells concurrent downloads apart.
[[nodiscard]] std::string partial_download_name(std::string_view safe_name, std::string_view unique);

// Whether a download of `announced` bytes is started at all. A server may announce anything;
// a download that cannot fit the free space of the folder is refused before a byte is written.
// Unknown sizes go on (the disk filling up then fails the download).
enum class DownloadAdmission : unsigned char { Start, RefuseTooLarge };
[[nodiscard]] DownloadAdmission admit_download(
    std::optional<std::uint64_t> announced_bytes, std::optional<std::uint64_t> free_bytes);

// Moves a file to a name that must not exist yet, atomically. Returns false, and moves nothing,
// when the name is taken; an error for any other failure.
using MoveWithoutReplacing
    = std::function<Result<bool>(std::filesystem::path const& from, std::filesystem::path const& to)>;

// Any thread. Gives the finished partial file its final name in `folder`: `safe_name`, else the
// first free numbered name. An existing file is never replaced. The path it got, or an error
// (the partial file then stays where it was, for the caller to remove).
[[nodiscard]] Result<std::filesystem::path> commit_download(std::filesystem::path const& partial,
    std::filesystem::path const& folder, std::string_view safe_name, MoveWithoutReplacing const&);

} // namespace qf
