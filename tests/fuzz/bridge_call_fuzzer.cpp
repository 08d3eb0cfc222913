// libFuzzer target for a page's command call: the command name up to the first newline, then the
// JSON arguments, as a page hands them to the bridge. Properties:
// - reading never crashes, throws or hangs;
// - accepted arguments are an object whose serialization reads back to the same object;
// - a refusal names the command it refuses.

#include "fuzz_check.h"
#include "toolkit/bridge_args.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The entry point under test: the bridge's reading of the call's arguments.
auto const read_arguments
    = [](std::string_view command, std::string const& args) { return qf::read_call_args(command, args); };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const newline = input.find('\n');
    std::string_view const command = newline == std::string_view::npos ? input : input.substr(0, newline);
    std::string const args(newline == std::string_view::npos ? std::string_view {} : input.substr(newline + 1));
    auto const read = read_arguments(command, args);
    if (!read) {
        qf::fuzz::check(read.error().message.find(std::string(command)) != std::string::npos,
            "a refusal does not name its command", read.error().message, command);
        return 0;
    }
    qf::fuzz::check(read->is_object(), "accepted arguments are not an object", args);
    auto const text = read->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto const again = read_arguments(command, text);
    qf::fuzz::check(again.has_value(), "serialized arguments are refused", text);
    auto const text_again = again->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    qf::fuzz::check(text_again == text, "arguments change when read back", text, text_again);
    return 0;
}
