/*
 * Reads the two launch variables from the environment, passes each through the same check, and
 * takes the X server time out of a startup id.
 */
#include "toolkit/launch_activation.h"

#include "url/utf8.h"

#include <charconv>
#include <cstdlib>

namespace qf {

bool is_forwardable_activation_value(std::string_view value)
{
    if (value.size() > launch_activation_value_limit || !url::is_valid_utf8(value))
        return false;
    for (char const c : value) {
        auto const byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass, since they belong to UTF-8 sequences already checked; the
        // cast keeps them from comparing as negative where char is signed.
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

namespace {

std::string forwardable_variable(std::string_view name)
{
    char const* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_forwardable_activation_value(value))
        return {};
    return value;
}

} // namespace

LaunchActivation launch_activation_from_environment()
{
    return LaunchActivation { .startup_id = forwardable_variable(startup_id_variable),
        .activation_token = forwardable_variable(activation_token_variable) };
}

std::optional<std::uint32_t> startup_id_timestamp(std::string_view startup_id)
{
    constexpr std::string_view marker = "_TIME";
    // The last marker counts, so "a_TIME5_TIME123" gives 123. "_TIME", "_TIME12x", "_TIME0" and
    // "_TIME4294967296" (one above the 32-bit maximum) give nothing.
    auto const at = startup_id.rfind(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const digits = startup_id.substr(at + marker.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t time = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc {} || end != digits.data() + digits.size() || time == 0)
        return std::nullopt;
    return time;
}

} // namespace qf
