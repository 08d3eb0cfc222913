// libFuzzer target for the files the shell reads back from the user's profile, which any program
// of the user may have written: the window-state file, then permissions.json (the first input
// byte chooses which). Properties:
// - reading never crashes, throws or hangs;
// - what was read writes out to a file that reads back to the same content.

#include "fuzz_check.h"
#include "services/placement.h"
#include "toolkit/site_permissions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void window_state(std::string_view text)
{
    auto const entries = qf::read_placements(text);
    if (!entries)
        return;
    auto const written = qf::write_placements(*entries);
    auto const again = qf::read_placements(written);
    qf::fuzz::check(again.has_value(), "a written window-state file does not read", written);
    auto const rewritten = qf::write_placements(*again);
    qf::fuzz::check(rewritten == written, "the window-state file changes when read back", written, rewritten);
}

void permissions(std::string_view text)
{
    auto const store = qf::PermissionStore::parse(text);
    auto const written = store.serialize();
    auto const rewritten = qf::PermissionStore::parse(written).serialize();
    qf::fuzz::check(rewritten == written, "permissions.json changes when read back", written, rewritten);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    if (data[0] & 1)
        permissions(text);
    else
        window_state(text);
    return 0;
}
