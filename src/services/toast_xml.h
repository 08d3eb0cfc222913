#pragma once

// The toast document of one notification: template by system version, the three text lines and
// the audio element chosen by the sound table.

#include "toolkit/platform/notifier.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct ToastAudio {
    ToastSound sound { ToastSound::Silent };
    std::string_view event; // Named: "ms-winsoundevent:Notification.Looping.Call3"
    std::string_view theme_name; // Named: freedesktop sound theme name
};

// The sound table. Names are compared exactly; an absent or unknown name is silent.
[[nodiscard]] ToastAudio toast_audio(std::optional<std::string_view> sound);

// Escapes the five predefined XML entities and changes nothing else.
[[nodiscard]] std::string xml_escape(std::string_view);

// The toast document: duration "short", the generic template (the legacy text template on a
// system whose major version is 6 or lower), title on line 1, an empty line 2, body on line 3,
// and the audio element after the visual.
[[nodiscard]] std::string toast_xml(
    std::string_view title, std::string_view body, ToastAudio const&, unsigned system_major_version);

} // namespace qf
