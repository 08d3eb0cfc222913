#pragma once

// Replacing a small file so that no reader, and no other process writing the same file, ever sees
// anything but one whole version of it.

#include "toolkit/result.h"

#include <filesystem>
#include <string_view>

namespace qf {

// Any thread. Writes the text to a temporary file of a name no other writer uses, in the same
// folder, flushes it to the disk, then renames it over `path`. The folder must exist. On failure
// the previous file is left as it was and the temporary file is removed; a crash part-way leaves
// at most a stray temporary file beside the previous one.
[[nodiscard]] Result<void> write_file_atomically(std::filesystem::path const& path, std::string_view text);

} // namespace qf
