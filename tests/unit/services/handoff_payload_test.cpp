/*
 * Checks the message by which a second launch passes its command line to the running shell, from
 * encoding to reading back. The payload is the working directory and the arguments joined by bars
 * and closed by a NUL, with an optional trailer of key=value records for the launch activation. A
 * frame puts a four-byte mark in front, and HandoffMessageReader collects the bytes in pieces
 * until the message is complete or refused. Decoding then repairs bad UTF-8 and splits the text.
 * The last table covers the timestamp inside a startup id.
 */
#include "services/handoff_payload.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace qf {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, which decoding puts in place of bytes that are not valid UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The wanted bytes are a std::string built from an s literal, because a plain literal would be cut
// at its first NUL and lose the very byte under test.
struct EncodeCase {
    std::string_view name;
    std::string working_directory;
    std::vector<std::string> args;
    std::string want;
};

class HandoffPayloadEncode : public ::testing::TestWithParam<EncodeCase> { };

TEST_P(HandoffPayloadEncode, joins_directory_and_arguments_with_bars_and_ends_with_one_nul)
{
    auto const& c = GetParam();
    EXPECT_EQ(encode_handoff_payload(c.working_directory, c.args), c.want);
}

// Bars are not escaped, so the encoding cannot be undone for an argument that holds one: a|b goes
// out as it is and comes back as two arguments. An empty last argument leaves a bar just before
// the NUL, "/w|/opt/q|", whereas no arguments at all leave no bar, "/w".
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

// No wanted value means the bytes hold no payload, which differs from a payload whose directory
// and arguments are empty.
struct DecodeCase {
    std::string_view name;
    std::string bytes;
    std::optional<HandoffPayload> want;
};

class HandoffPayloadDecode : public ::testing::TestWithParam<DecodeCase> { };

TEST_P(HandoffPayloadDecode, reads_to_the_first_nul_and_splits_at_every_bar)
{
    auto const& c = GetParam();
    auto got = decode_handoff_payload(c.bytes);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty here, as the assertion above has matched them, so there is nothing to
    // dereference.
    if (!got)
        return;
    EXPECT_EQ(got->working_directory, c.want->working_directory);
    EXPECT_EQ(got->args, c.want->args);
}

// Spells out how many replacement characters a case expects, as the count per bad sequence is part
// of the rule.
std::string fffd(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += replacement;
    return text;
}

// The number of replacements depends on how the bytes fail. E2 82 is a good start that was cut
// short and gives one; C0 AF gives two, as C0 can start no valid sequence; ED A0 80 would be a
// surrogate and gives three. A lone NUL is a valid payload with an empty directory, but without a
// NUL there is no payload, however much text came before.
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

TEST(HandoffPayload, round_trips_every_argument_without_a_bar)
{
    // Holds an escape, a flag and an empty last argument, and the directory has a space; none
    // contains a bar, the one character that would not survive the trip.
    std::vector<std::string> const args { "/opt/quillfen/quillfen", "quillfen://auth?token=x%2By", "--flag", "" };
    auto decoded = decode_handoff_payload(encode_handoff_payload("/srv/a b", args));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/srv/a b");
    EXPECT_EQ(decoded->args, args);
}

// The message as it travels: the mark in four little-endian bytes, then the payload, then the
// trailer from newer senders. An older sender's message ends only with its end of the stream.
struct ReaderCase {
    std::string_view name;
    std::string bytes;
    // Small chunks split the mark, the payload and the trailer at awkward places; 64 delivers each
    // of the short messages in one piece.
    std::size_t chunk; // feed this many bytes at a time
    bool stream_ends; // then the sender's end of the stream
    HandoffMessageReader::Status want;
    // What the reader holds at that point: the bytes so far while incomplete, and nothing once
    // refused.
    std::string want_payload;
};

class HandoffMessageReading : public ::testing::TestWithParam<ReaderCase> { };

TEST_P(HandoffMessageReading, accepts_only_a_marked_message_with_a_nul_within_the_limit)
{
    auto const& c = GetParam();
    // The limit of 32 includes the four bytes of the mark. So 27 letters and a NUL just fit, 4 +
    // 27 + 1 = 32, while 28 letters make 33 and are refused.
    HandoffMessageReader reader(32);
    std::string_view rest = c.bytes;
    // Feeding stops as soon as the reader has decided, so whatever is left of the bytes is not
    // delivered.
    while (!rest.empty() && reader.status() == HandoffMessageReader::Status::Incomplete) {
        auto const n = std::min(c.chunk, rest.size());
        reader.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    // Called even after a decision, so the end of the stream must not turn a refused message into
    // a complete one.
    if (c.stream_ends)
        reader.end_of_stream();
    EXPECT_EQ(reader.status(), c.want);
    EXPECT_EQ(reader.payload(), c.want_payload);
}

// The s suffix keeps the two zero bytes, which a plain literal would drop.
std::string const mark = "\x06\x06\x00\x00"s;
constexpr auto complete = HandoffMessageReader::Status::Complete;
constexpr auto refused = HandoffMessageReader::Status::Refused;
constexpr auto incomplete = HandoffMessageReader::Status::Incomplete;

// A NUL after the payload is not yet the end, since a trailer may follow: the reader waits for an
// empty record or the end of the stream. Cut short, "/w\0a=1\0b=" keeps the whole record a=1 and
// drops b=. A trailer that runs over the limit costs only the trailer, but a payload that does so
// is refused. A wrong mark is refused once its four bytes are there; two bytes still count as
// incomplete.
INSTANTIATE_TEST_SUITE_P(Cases, HandoffMessageReading,
    ::testing::Values(ReaderCase { "whole_message", mark + "/w|/q\0"s, 64, true, complete, "/w|/q\0"s },
        ReaderCase { "byte_by_byte", mark + "/w|/q\0"s, 1, true, complete, "/w|/q\0"s },
        ReaderCase { "payload_waits_for_the_end_of_the_stream", mark + "/w|/q\0"s, 64, false, incomplete, "/w|/q\0"s },
        ReaderCase {
            "bytes_after_nul_without_one_of_their_own_dropped", mark + "/w\0tail"s, 3, true, complete, "/w\0"s },
        ReaderCase { "trailer_closed_by_its_nul", mark + "/w\0a=1\0\0later"s, 3, false, complete, "/w\0a=1\0\0"s },
        ReaderCase { "trailer_closed_right_after_the_payload", mark + "/w\0\0"s, 1, false, complete, "/w\0\0"s },
        ReaderCase { "trailer_cut_short_keeps_whole_records", mark + "/w\0a=1\0b="s, 2, true, complete, "/w\0a=1\0"s },
        ReaderCase { "trailer_over_the_limit_keeps_the_payload", mark + "/w\0a="s + std::string(40, 'x') + "\0\0"s, 7,
            false, complete, "/w\0"s },
        ReaderCase { "other_mark", "\x01\x00\x00\x00/w\0"s, 64, true, refused, "" },
        ReaderCase { "mark_in_big_endian", "\x00\x00\x06\x06/w\0"s, 64, true, refused, "" },
        ReaderCase { "partial_mark_waits", "\x07\x06"s, 1, false, incomplete, "" },
        ReaderCase { "half_a_message", mark + "/w|/q"s, 2, false, incomplete, "/w|/q" },
        ReaderCase { "half_a_message_then_the_end", mark + "/w|/q"s, 2, true, refused, "" },
        ReaderCase {
            "exactly_the_limit", mark + std::string(27, 'a') + "\0"s, 5, true, complete, std::string(27, 'a') + "\0"s },
        ReaderCase { "over_the_limit_without_nul", mark + std::string(40, 'a'), 5, false, refused, "" },
        ReaderCase { "nul_one_past_the_limit", mark + std::string(28, 'a') + "\0"s, 64, true, refused, "" }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST(HandoffMessage, frame_starts_with_the_mark_that_the_reader_accepts)
{
    auto const payload = encode_handoff_payload("/w", std::vector<std::string> { "/q", "quillfen://x" });
    auto const message = frame_handoff_message(payload);
    EXPECT_EQ(message.substr(0, 4), mark);
    // Uses the reader's default limit, not the small one of the table above.
    HandoffMessageReader reader;
    // No trailer was written, so the payload's own NUL leaves the reader waiting, and the end of
    // the stream completes it.
    EXPECT_EQ(reader.feed(message), HandoffMessageReader::Status::Incomplete);
    EXPECT_EQ(reader.end_of_stream(), HandoffMessageReader::Status::Complete);
    EXPECT_EQ(reader.payload(), payload);
}

// A running shell of an older build reads up to the first NUL: the launch's records must all come
// after it, and the payload before it must be the bytes an older sender would send.
TEST(HandoffActivationTrailer, follows_the_payload_unchanged_and_reads_back)
{
    std::vector<std::string> const args { "/q", "quillfen://x" };
    // The bar and the equals sign in the token show that trailer values are not split at bars, and
    // that a record is split at its first equals sign.
    LaunchActivation const activation { .startup_id = "dock-42-host-q_TIME1234", .activation_token = "tok|en=1" };
    auto const plain = encode_handoff_payload("/w", args);
    auto const payload = encode_handoff_payload("/w", args, activation);
    // The plain payload already ends in its NUL. Both records then end in one of their own, and a
    // last NUL forms the empty record that closes the trailer.
    EXPECT_EQ(payload, plain + "startup-id=dock-42-host-q_TIME1234\0activation-token=tok|en=1\0\0"s);

    HandoffMessageReader reader;
    // The closing NUL settles it, so the reader need not wait for the sender to end the stream.
    EXPECT_EQ(reader.feed(frame_handoff_message(payload)), HandoffMessageReader::Status::Complete);
    auto decoded = decode_handoff_payload(reader.payload());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, args);
    EXPECT_EQ(decoded->activation, activation);
    // Bytes without a trailer still decode, with an empty activation.
    auto const old = decode_handoff_payload(plain);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->activation.empty());
}

TEST(HandoffActivationTrailer, leaves_out_values_unfit_to_forward_and_skips_unknown_records)
{
    LaunchActivation const unfit { .startup_id = "line\nbreak", .activation_token = std::string(2000, 't') };
    // One value has a line break and the other is 2000 characters long, so both are left out, and
    // with no record to send the closing NUL goes too.
    EXPECT_EQ(encode_handoff_payload("/w", {}, unfit), "/w\0"s);
    EXPECT_EQ(
        encode_handoff_payload("/w", {}, { .startup_id = "", .activation_token = "t" }), "/w\0activation-token=t\0\0"s);

    // An unknown key, a record without an equals sign and a value with a control byte are skipped
    // one by one, and reading goes on after them. The empty record ends the trailer, so the
    // startup id behind it is not read.
    auto decoded = decode_handoff_payload(
        "/w|/q\0future=1\0noequals\0startup-id=bad\x01\0activation-token=ok\0\0startup-id=after\0"s);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, std::vector<std::string> { "/q" });
    EXPECT_EQ(decoded->activation, (LaunchActivation { .startup_id = "", .activation_token = "ok" }));
}

// No wanted value means the id carries no usable time.
struct TimestampCase {
    std::string_view startup_id;
    std::optional<std::uint32_t> want;
};

class StartupIdTimestamp : public ::testing::TestWithParam<TimestampCase> { };

TEST_P(StartupIdTimestamp, reads_the_decimal_after_the_last_time_marker)
{
    EXPECT_EQ(startup_id_timestamp(GetParam().startup_id), GetParam().want);
}

// The time must be decimal digits up to the end of the id and fit in 32 bits: 4294967295 is the
// largest accepted, and one more gives nothing. Zero counts as no time as well. When the marker
// appears twice the last one counts, so a_TIME1_TIME2 gives 2.
INSTANTIATE_TEST_SUITE_P(Cases, StartupIdTimestamp,
    ::testing::Values(TimestampCase { "launcher-1-host-q-0_TIME4183650", 4183650u },
        TimestampCase { "a_TIME1_TIME2", 2u }, TimestampCase { "x_TIME4294967295", 4294967295u },
        TimestampCase { "x_TIME4294967296", std::nullopt }, TimestampCase { "x_TIME0", std::nullopt },
        TimestampCase { "x_TIME", std::nullopt }, TimestampCase { "x_TIME12a", std::nullopt },
        TimestampCase { "x_TIME-5", std::nullopt }, TimestampCase { "no-time-here", std::nullopt },
        TimestampCase { "", std::nullopt }));

} // namespace
} // namespace qf
