#pragma once

// What a launcher gives a program it starts so that the program's window can come forward as part
// of that launch: the startup notification id (DESKTOP_STARTUP_ID, X11) and the activation token
// (XDG_ACTIVATION_TOKEN, Wayland). A later process of the shell forwards both to the running
// shell, which presents its window with them: the launcher's busy cursor ends, and compositors
// that prevent focus stealing let the window come forward.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

inline constexpr std::string_view startup_id_variable = "DESKTOP_STARTUP_ID";
inline constexpr std::string_view activation_token_variable = "XDG_ACTIVATION_TOKEN";
// Longer values are not forwarded: no launcher makes them, and they would only fill the message.
inline constexpr std::size_t launch_activation_value_limit = 1024;

struct LaunchActivation {
    std::string startup_id;
    std::string activation_token;

    [[nodiscard]] bool empty() const { return startup_id.empty() && activation_token.empty(); }
    bool operator==(LaunchActivation const&) const = default;
};

// A value fit to forward: valid UTF-8, without control characters, within the limit.
[[nodiscard]] bool is_forwardable_activation_value(std::string_view value);

// This process's launch, read from its environment; a value unfit to forward is left empty.
[[nodiscard]] LaunchActivation launch_activation_from_environment();

// The X server time of the launch, which a startup notification id carries after "_TIME" at its
// end (freedesktop startup-notification: "…_TIME<decimal timestamp>"). Nothing when the id has no
// such suffix, or its number is not a 32-bit decimal other than 0.
[[nodiscard]] std::optional<std::uint32_t> startup_id_timestamp(std::string_view startup_id);

} // namespace qf
