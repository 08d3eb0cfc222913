#pragma once

// Messages a page may post to the bridge, with what the call reader makes of each: the one table
// that the core's reader and both backends' transports are tested with.

#include <optional>
#include <string_view>

namespace qf::testing {

struct BridgeCallCase {
    std::string_view name;
    std::string_view message;
    // The reading of a well-formed call; none for a message that is not a call.
    struct Reading {
        std::string_view id, command, args;
    };
    std::optional<Reading> reading;
};

using namespace std::string_view_literals;

inline constexpr BridgeCallCase bridge_call_cases[] = {
    { "call", "7\n\"plugin:notification|notify\"\n{\"options\":{}}",
        BridgeCallCase::Reading { "7", "plugin:notification|notify", "{\"options\":{}}" } },
    { "null_arguments", "8\n\"plugin:notification|request_permission\"\nnull",
        BridgeCallCase::Reading { "8", "plugin:notification|request_permission", "null" } },
    { "empty_arguments", "1\n\"c\"\n", BridgeCallCase::Reading { "1", "c", "" } },
    // Arguments are the rest of the message, line breaks and all.
    { "arguments_over_lines", "2\n\"c\"\n{\n\"a\": \"x\\ny\"\n}",
        BridgeCallCase::Reading { "2", "c", "{\n\"a\": \"x\\ny\"\n}" } },
    { "name_with_escaped_line_break", "3\n\"a\\nb\"\n{}", BridgeCallCase::Reading { "3", "a\nb", "{}" } },
    { "name_with_escaped_nul", "4\n\"plugin:a\\u0000b\"\n{}", BridgeCallCase::Reading { "4", "plugin:a\0b"sv, "{}" } },
    { "longest_id", "1234567890123456\n\"c\"\n{}", BridgeCallCase::Reading { "1234567890123456", "c", "{}" } },
    { "empty", "", std::nullopt },
    { "id_only", "1", std::nullopt },
    { "no_arguments_line", "1\n\"c\"", std::nullopt },
    { "empty_id", "\n\"c\"\n{}", std::nullopt },
    { "letter_id", "x\n\"c\"\n{}", std::nullopt },
    { "negative_id", "-1\n\"c\"\n{}", std::nullopt },
    { "id_with_space", "1 \n\"c\"\n{}", std::nullopt },
    { "id_too_long", "12345678901234567\n\"c\"\n{}", std::nullopt },
    { "name_not_json", "1\nnot json\n{}", std::nullopt },
    { "name_not_text", "1\n42\n{}", std::nullopt },
    { "name_with_trailing_text", "1\n\"c\" \"d\"\n{}", std::nullopt },
    { "name_unquoted", "1\nplugin:notification|notify\n{}", std::nullopt },
};

} // namespace qf::testing
