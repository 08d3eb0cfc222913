// libFuzzer target for the hand-off message that a later start writes to the running shell: the
// framed stream, fed in the pieces the first input byte chooses, then its payload. Properties:
// - reading never crashes, throws or hangs;
// - a complete message's payload ends with a NUL, within the limit, and holds the payload's NUL;
//   a refused one has none;
// - a decoded payload is valid UTF-8, its launch values are fit to forward, and it encodes back to
//   a payload that decodes the same, launch included.

#include "fuzz_check.h"
#include "services/handoff_payload.h"
#include "toolkit/handoff_message.h"
#include "toolkit/launch_activation.h"
#include "url/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check_payload(std::string_view bytes)
{
    auto const decoded = qf::decode_handoff_payload(bytes);
    if (!decoded) {
        qf::fuzz::check(bytes.find('\0') == std::string_view::npos, "a payload with a NUL is not decoded", bytes);
        return;
    }
    qf::fuzz::check(
        qf::url::is_valid_utf8(decoded->working_directory), "the folder is not UTF-8", decoded->working_directory);
    for (auto const& arg : decoded->args)
        qf::fuzz::check(qf::url::is_valid_utf8(arg), "an argument is not UTF-8", arg);
    for (auto const& value : { decoded->activation.startup_id, decoded->activation.activation_token })
        qf::fuzz::check(value.empty() || qf::is_forwardable_activation_value(value),
            "a launch value unfit to forward is kept", value);
    // A piece holding "|" cannot be told apart from two pieces, so the round trip is checked only
    // for what the encoder is given: pieces without "|".
    auto const encoded = qf::encode_handoff_payload(decoded->working_directory, decoded->args, decoded->activation);
    auto const again = qf::decode_handoff_payload(encoded);
    qf::fuzz::check(again.has_value(), "an encoded payload does not decode", encoded);
    qf::fuzz::check(again->working_directory == decoded->working_directory, "the folder changed",
        again->working_directory, decoded->working_directory);
    qf::fuzz::check(again->args == decoded->args, "the arguments changed", encoded);
    qf::fuzz::check(again->activation == decoded->activation, "the launch changed", encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t const piece = 1 + data[0] % 64;
    std::string_view stream(reinterpret_cast<char const*>(data) + 1, size - 1);
    constexpr std::size_t limit = 4096; // small, so that inputs reach it
    qf::HandoffMessageReader reader(limit);
    while (!stream.empty() && reader.status() == qf::HandoffMessageReader::Status::Incomplete) {
        auto const take = std::min(piece, stream.size());
        reader.feed(stream.substr(0, take));
        stream.remove_prefix(take);
    }
    if (reader.status() == qf::HandoffMessageReader::Status::Incomplete)
        reader.end_of_stream();
    if (reader.status() == qf::HandoffMessageReader::Status::Complete) {
        auto const& payload = reader.payload();
        qf::fuzz::check(
            !payload.empty() && payload.back() == '\0', "a complete payload does not end in a NUL", payload);
        qf::fuzz::check(qf::decode_handoff_payload(payload).has_value(), "a complete payload does not decode", payload);
        qf::fuzz::check(payload.size() <= limit, "a payload beyond the limit", payload);
    } else if (reader.status() == qf::HandoffMessageReader::Status::Refused) {
        qf::fuzz::check(reader.payload().empty(), "a refused message keeps a payload", reader.payload());
    }
    check_payload(std::string_view(reinterpret_cast<char const*>(data), size));
    return 0;
}
