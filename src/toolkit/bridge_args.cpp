#include "toolkit/bridge_args.h"

#include "toolkit/bridge.h"

namespace qf {

namespace {

// Deeper arguments are refused before parsing: copying or printing JSON recurses per level.
constexpr std::size_t max_args_depth = 128;

bool nesting_within(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

std::string invalid_args_message(std::string_view command, std::string_view argument, std::string_view reason)
{
    std::string text = "invalid args ";
    if (!argument.empty())
        text += "`" + std::string(argument) + "` ";
    text += "for command `" + std::string(command) + "`: " + std::string(reason);
    return text;
}

Result<nlohmann::json> read_call_args(std::string_view command, std::string const& text)
{
    if (text.size() > max_args_bytes)
        return make_error(invalid_args_message(command, {}, args_too_large_reason));
    if (!nesting_within(text, max_args_depth))
        return make_error(invalid_args_message(command, {}, "the arguments are nested too deeply"));
    auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_null())
        args = nlohmann::json::object();
    if (!args.is_object())
        return make_error(invalid_args_message(command, {}, "expected a JSON object"));
    return args;
}

} // namespace qf
