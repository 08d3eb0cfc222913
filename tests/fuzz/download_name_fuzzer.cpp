// libFuzzer target for the names of downloads, which a server or a page suggests. Properties:
// - making a name safe never crashes, throws or hangs;
// - the safe name is valid UTF-8, not empty, within the byte limit, one plain file name (no
//   separator, not "." or ".."), and making it safe again changes nothing;
// - its numbered and partial forms are plain file names too.

#include "fuzz_check.h"
#include "toolkit/download_names.h"
#include "url/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check_plain_name(std::string const& name)
{
    qf::fuzz::check(!name.empty(), "an empty name");
    qf::fuzz::check(name != "." && name != "..", "a name that is a folder", name);
    qf::fuzz::check(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
        "a name with a separator or a NUL", name);
    qf::fuzz::check(qf::url::is_valid_utf8(name), "a name that is not UTF-8", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const suggested(reinterpret_cast<char const*>(data), size);
    auto const safe = qf::safe_download_name(suggested);
    check_plain_name(safe);
    qf::fuzz::check(safe.size() <= qf::max_download_name_bytes, "a name beyond the limit", safe);
    auto const again = qf::safe_download_name(safe);
    qf::fuzz::check(again == safe, "a safe name changes when made safe again", safe, again);
    check_plain_name(qf::numbered_download_name(safe, 1 + static_cast<unsigned>(size % qf::max_download_number)));
    check_plain_name(qf::partial_download_name(safe, "a1b2c3"));
    return 0;
}
