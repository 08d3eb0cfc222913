// libFuzzer target for the toast document, built from a page's title and body and a sound name.
// Properties:
// - building never crashes, throws or hangs;
// - the page's texts reach the document escaped: no "<" of theirs survives, so the document has
//   exactly the elements of the template whatever the texts hold.

#include "fuzz_check.h"
#include "services/toast_xml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    // Title, body and sound name, separated by NULs.
    auto take = [&input] {
        auto const end = std::min(input.find('\0'), input.size());
        auto const piece = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        return piece;
    };
    auto const title = take();
    auto const body = take();
    auto const sound = take();
    auto const audio = qf::toast_audio(sound.empty() ? std::nullopt : std::optional<std::string_view>(sound));
    for (unsigned version : { 6u, 10u }) {
        auto const plain = qf::toast_xml("t", "b", audio, version);
        auto const xml = qf::toast_xml(title, body, audio, version);
        qf::fuzz::check(std::ranges::count(xml, '<') == std::ranges::count(plain, '<'),
            "the texts added elements to the toast document", xml);
        auto const escaped = qf::xml_escape(title);
        qf::fuzz::check(escaped.find_first_of("<>\"'") == std::string::npos, "xml_escape left markup", escaped);
    }
    return 0;
}
