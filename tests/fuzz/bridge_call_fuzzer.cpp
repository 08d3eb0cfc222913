// libFuzzer target for a page's command call as it reaches the shell: the call message (relayed
// with its sender's address in front, or bare), then its JSON arguments. Properties:
// - reading never crashes, throws or hangs;
// - an accepted call has a decimal id and arguments that lie inside the message;
// - accepted arguments are an object whose serialization reads back to the same object;
// - a refusal of the arguments names the command it refuses.

#include "fuzz_check.h"
#include "toolkit/bridge_args.h"
#include "toolkit/bridge_message.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto call = qf::read_bridge_call(input);
    if (auto relayed = qf::read_relayed_bridge_call(input); !call && relayed)
        call = std::move(relayed->call);
    if (!call)
        return 0;
    qf::fuzz::check(
        !call->id.empty() && std::all_of(call->id.begin(), call->id.end(), [](char c) { return c >= '0' && c <= '9'; }),
        "an accepted call has an id that is not decimal", call->id);
    qf::fuzz::check(
        call->args.data() >= input.data() && call->args.data() + call->args.size() <= input.data() + input.size(),
        "the arguments lie outside the message", call->args);
    std::string const args(call->args);
    auto const read = qf::read_call_args(call->command, args);
    if (!read) {
        qf::fuzz::check(read.error().message.find(call->command) != std::string::npos,
            "a refusal does not name its command", read.error().message, call->command);
        return 0;
    }
    qf::fuzz::check(read->is_object(), "accepted arguments are not an object", args);
    auto const text = read->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto const again = qf::read_call_args(call->command, text);
    qf::fuzz::check(again.has_value(), "serialized arguments are refused", text);
    auto const text_again = again->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    qf::fuzz::check(text_again == text, "arguments change when read back", text, text_again);
    return 0;
}
