// libFuzzer target for user-dirs.dirs, which the user's desktop (or anything else) writes.
// Properties:
// - reading never crashes, throws or hangs;
// - a folder read is an absolute path.

#include "fuzz_check.h"
#include "toolkit/linux/xdg_folders.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::filesystem::path const home = "/home/user";
    for (std::string_view key : { "XDG_DOWNLOAD_DIR", "XDG_DESKTOP_DIR" }) {
        auto const folder = qf::parse_user_dirs(text, key, home);
        if (folder)
            qf::fuzz::check(folder->is_absolute(), "a folder that is not absolute", folder->native());
    }
    return 0;
}
