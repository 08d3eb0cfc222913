/*
 * Checks the text format in which one program start passes its working directory and arguments to
 * another, and the framing around it. Encoding joins the parts with bars and closes with a NUL;
 * decoding reverses this and also repairs invalid UTF-8. For transport the payload gets a
 * four-byte mark in front, and HandoffMessageReader collects the bytes in pieces of any size until
 * it can accept or refuse them. The tables cover each step alone, and two tests at the end of
 * their sections run the steps against each other.
 */
#include "services/handoff_payload.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qf {
namespace {

using namespace std::string_literals;

// U+FFFD, the Unicode replacement character, in UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct EncodeCase {
    std::string_view name;
    std::string working_directory;
    std::vector<std::string> args;
    // Expected bytes including the closing NUL. The literals need their `s` suffix, as conversion
    // from a plain literal would stop at the first zero byte.
    std::string want;
};

class HandoffPayloadEncode : public ::testing::TestWithParam<EncodeCase> { };

TEST_P(HandoffPayloadEncode, joins_directory_and_arguments_with_bars_and_ends_with_one_nul)
{
    auto const& c = GetParam();
    EXPECT_EQ(encode_handoff_payload(c.working_directory, c.args), c.want);
}

// Bars are not escaped, so the arguments `/opt/q` and `a|b` produce the same bytes as `/opt/q`,
// `a` and `b` would. An empty argument still gets its bar, which keeps `/w|/opt/q|` distinct from
// `/w|/opt/q`. With no arguments there is no bar at all.
INSTANTIATE_TEST_SUITE_P(Cases, HandoffPayloadEncode,
    ::testing::Values(EncodeCase { "program_path_only", "/home/ada/work", { "/opt/quillfen/quillfen" },
                          "/home/ada/work|/opt/quillfen/quillfen\0"s },
        EncodeCase { "url_argument_unchanged", "/home/ada", { "/opt/q", "quillfen://cb?token=a%20b&x=|" },
            "/home/ada|/opt/q|quillfen://cb?token=a%20b&x=|\0"s },
        EncodeCase { "bar_inside_argument_not_escaped", "/w", { "/opt/q", "a|b" }, "/w|/opt/q|a|b\0"s },
        EncodeCase { "empty_directory_starts_with_bar", "", { "/opt/q" }, "|/opt/q\0"s },
        EncodeCase { "empty_argument_kept", "/w", { "/opt/q", "" }, "/w|/opt/q|\0"s },
        EncodeCase { "no_arguments_at_all", "/w", {}, "/w\0"s }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

struct DecodeCase {
    std::string_view name;
    std::string bytes;
    // Empty means that the bytes hold no payload, which differs from a payload whose directory and
    // arguments are empty.
    std::optional<HandoffPayload> want;
};

class HandoffPayloadDecode : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(HandoffPayloadDecode, reads_to_the_first_nul_and_splits_at_every_bar)
{
    auto const& c = GetParam();
    auto got = decode_handoff_payload(c.bytes);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are known to be empty here, so there is nothing to compare.
    if (!got)
        return;
    EXPECT_EQ(got->working_directory, c.want->working_directory);
    EXPECT_EQ(got->args, c.want->args);
}

// Spells out an expected run of replacement characters; fffd(2), for instance, is six bytes long.
std::string fffd(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += replacement;
    return text;
}

// The number of replacements is part of the contract. A sequence that starts validly but is cut
// short, E2 82, becomes one character, whereas the overlong C0 AF and the surrogate ED A0 80
// become one per byte, two and three. Only a missing NUL makes decoding fail: a lone NUL is a
// valid payload with an empty directory and no arguments.
INSTANTIATE_TEST_SUITE_P(Cases, HandoffPayloadDecode,
    ::testing::Values(DecodeCase { "no_arguments_beyond_program", "C:\\Work|C:\\Apps\\shell.exe\0"s,
                          HandoffPayload { "C:\\Work", { "C:\\Apps\\shell.exe" } } },
        DecodeCase { "url_argument", "/w|/opt/q|quillfen://cb?token=a%20b\0"s,
            HandoffPayload { "/w", { "/opt/q", "quillfen://cb?token=a%20b" } } },
        DecodeCase { "bar_splits_an_argument", "/w|/opt/q|a|b\0"s, HandoffPayload { "/w", { "/opt/q", "a", "b" } } },
        DecodeCase { "empty_directory", "|/opt/q\0"s, HandoffPayload { "", { "/opt/q" } } },
        DecodeCase { "trailing_bar_gives_empty_argument", "/w|/opt/q|\0"s, HandoffPayload { "/w", { "/opt/q", "" } } },
        DecodeCase { "directory_only", "/w\0"s, HandoffPayload { "/w", {} } },
        DecodeCase { "nothing_but_nul", "\0"s, HandoffPayload { "", {} } },
        DecodeCase { "invalid_byte_replaced", "/w\xFF|/opt/q\0"s, HandoffPayload { "/w" + fffd(1), { "/opt/q" } } },
        DecodeCase {
            "truncated_sequence_is_one_replacement", "/w|\xE2\x82|x\0"s, HandoffPayload { "/w", { fffd(1), "x" } } },
        DecodeCase { "overlong_form_replaced_per_byte", "\xC0\xAF|x\0"s, HandoffPayload { fffd(2), { "x" } } },
        DecodeCase { "surrogate_replaced_per_byte", "\xED\xA0\x80|x\0"s, HandoffPayload { fffd(3), { "x" } } },
        DecodeCase { "valid_non_ascii_kept", "/home/zo\xC3\xAB|/opt/\xF0\x9F\x90\xA7\0"s,
            HandoffPayload { "/home/zo\xC3\xAB", { "/opt/\xF0\x9F\x90\xA7" } } },
        DecodeCase { "missing_nul_is_no_payload", "/w|/opt/q"s, std::nullopt },
        DecodeCase { "empty_bytes_is_no_payload", ""s, std::nullopt },
        // What a length field would claim does not matter: bytes after the first NUL are not read,
        // and bytes cut off before it leave no payload.
        DecodeCase { "bytes_after_the_nul_ignored", "/w|/opt/q\0|evil|x"s, HandoffPayload { "/w", { "/opt/q" } } },
        DecodeCase { "early_nul_ends_the_payload", "/w\0|/opt/q\0"s, HandoffPayload { "/w", {} } },
        DecodeCase { "cut_before_the_nul", "/w|/opt/q|quillfen://cb?tok"s, std::nullopt }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// Arguments with a bar are left out because they come back split. The list ends with an empty
// string to show that a trailing empty argument survives, and `%2B` shows that percent escapes are
// not decoded on the way.
TEST(HandoffPayload, round_trips_every_argument_without_a_bar)
{
    std::vector<std::string> const args { "/opt/quillfen/quillfen", "quillfen://auth?token=x%2By", "--flag", "" };
    auto decoded = decode_handoff_payload(encode_handoff_payload("/srv/a b", args));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/srv/a b");
    EXPECT_EQ(decoded->args, args);
}

// The message as it travels: the mark in four little-endian bytes, then the payload.
struct ReaderCase {
    std::string_view name;
    std::string bytes;
    // Must be above zero, or the feeding loop would never get any further.
    std::size_t chunk; // feed this many bytes at a time
    HandoffMessageReader::Status want;
    // Empty for a refused message. For an incomplete one it is what has arrived after the mark so
    // far.
    std::string want_payload;
};

class HandoffMessageReading : public ::testing::TestWithParam<ReaderCase> { };

TEST_P(HandoffMessageReading, accepts_only_a_marked_message_with_a_nul_within_the_limit)
{
    auto const& c = GetParam();
    // The limit counts the whole message, mark and NUL included: 4 + 27 + 1 = 32 bytes are
    // accepted, while 4 + 28 + 1 = 33 are refused.
    HandoffMessageReader reader(32);
    std::string_view rest = c.bytes;
    // Stops as soon as the reader has decided, so later bytes of the case are never fed.
    while (!rest.empty() && reader.status() == HandoffMessageReader::Status::Incomplete) {
        // The last piece may be shorter than the chunk size.
        auto const n = std::min(c.chunk, rest.size());
        reader.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    EXPECT_EQ(reader.status(), c.want);
    EXPECT_EQ(reader.payload(), c.want_payload);
}

// The `s` suffix keeps the two zero bytes; without it the string would have only two characters.
std::string const mark = "\x06\x06\x00\x00"s;

// Row `bytes_after_nul_dropped` puts the NUL at the front of a chunk. In steps of three, the third
// piece is the NUL with `ta`, so the reader itself has to cut off those two letters; `il` is never
// fed. Running the same message whole and byte by byte shows that the result does not depend on
// how the bytes are divided.
INSTANTIATE_TEST_SUITE_P(Cases, HandoffMessageReading,
    ::testing::Values(
        ReaderCase { "whole_message", mark + "/w|/q\0"s, 64, HandoffMessageReader::Status::Complete, "/w|/q\0"s },
        ReaderCase { "byte_by_byte", mark + "/w|/q\0"s, 1, HandoffMessageReader::Status::Complete, "/w|/q\0"s },
        ReaderCase {
            "bytes_after_nul_dropped", mark + "/w\0tail"s, 3, HandoffMessageReader::Status::Complete, "/w\0"s },
        ReaderCase { "other_mark", "\x01\x00\x00\x00/w\0"s, 64, HandoffMessageReader::Status::Refused, "" },
        ReaderCase { "mark_in_big_endian", "\x00\x00\x06\x06/w\0"s, 64, HandoffMessageReader::Status::Refused, "" },
        ReaderCase { "partial_mark_waits", "\x07\x06"s, 1, HandoffMessageReader::Status::Incomplete, "" },
        ReaderCase { "half_a_message", mark + "/w|/q"s, 2, HandoffMessageReader::Status::Incomplete, "/w|/q" },
        ReaderCase { "exactly_the_limit", mark + std::string(27, 'a') + "\0"s, 5,
            HandoffMessageReader::Status::Complete, std::string(27, 'a') + "\0"s },
        ReaderCase {
            "over_the_limit_without_nul", mark + std::string(40, 'a'), 5, HandoffMessageReader::Status::Refused, "" },
        ReaderCase { "nul_one_past_the_limit", mark + std::string(28, 'a') + "\0"s, 64,
            HandoffMessageReader::Status::Refused, "" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// Ties the two ends together: the sender's framing must produce exactly what the reader accepts,
// and the payload must come out with its NUL still attached.
TEST(HandoffMessage, frame_starts_with_the_mark_that_the_reader_accepts)
{
    auto const payload = encode_handoff_payload("/w", std::vector<std::string> { "/q", "quillfen://x" });
    auto const message = frame_handoff_message(payload);
    EXPECT_EQ(message.substr(0, 4), mark);
    HandoffMessageReader reader;
    EXPECT_EQ(reader.feed(message), HandoffMessageReader::Status::Complete);
    EXPECT_EQ(reader.payload(), payload);
}

} // namespace
} // namespace qf
