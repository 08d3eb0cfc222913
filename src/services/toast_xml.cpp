/*
 * Builds the XML text of a toast notification and picks its sound. A caller's optional sound name
 * goes through toast_audio, and the result is passed to toast_xml, which places the escaped title
 * and body in a fixed frame and turns the sound choice into an audio element or leaves it out. No
 * state is kept between calls. The views toast_audio returns point at string literals, so they
 * outlive the caller's strings.
 */
#include "services/toast_xml.h"

#include <array>

namespace qf {

namespace {

// Ties the name a caller uses to its two platform forms: event becomes the source in the toast
// XML, theme_name serves freedesktop sound themes.
struct NamedSound {
    std::string_view name;
    std::string_view event;
    std::string_view theme_name;
};

// The sounds of the toast schema. Looping sounds keep only their source: the toast carries no
// loop attribute.
constexpr std::string_view im = "message-new-instant";
constexpr std::string_view mail = "message-new-email";
constexpr std::string_view alarm = "alarm-clock-elapsed";
constexpr std::string_view call = "phone-incoming-call";
// Scanned from the top, so names must stay unique. Several rows share one theme name: all ten
// Alarm rows and Reminder map to "alarm-clock-elapsed". The array size is deduced, so a new row
// needs no count changed.
constexpr std::array named_sounds {
    NamedSound { "IM", "ms-winsoundevent:Notification.IM", im },
    NamedSound { "Mail", "ms-winsoundevent:Notification.Mail", mail },
    NamedSound { "Reminder", "ms-winsoundevent:Notification.Reminder", alarm },
    NamedSound { "SMS", "ms-winsoundevent:Notification.SMS", im },
    NamedSound { "Alarm", "ms-winsoundevent:Notification.Looping.Alarm", alarm },
    NamedSound { "Alarm2", "ms-winsoundevent:Notification.Looping.Alarm2", alarm },
    NamedSound { "Alarm3", "ms-winsoundevent:Notification.Looping.Alarm3", alarm },
    NamedSound { "Alarm4", "ms-winsoundevent:Notification.Looping.Alarm4", alarm },
    NamedSound { "Alarm5", "ms-winsoundevent:Notification.Looping.Alarm5", alarm },
    NamedSound { "Alarm6", "ms-winsoundevent:Notification.Looping.Alarm6", alarm },
    NamedSound { "Alarm7", "ms-winsoundevent:Notification.Looping.Alarm7", alarm },
    NamedSound { "Alarm8", "ms-winsoundevent:Notification.Looping.Alarm8", alarm },
    NamedSound { "Alarm9", "ms-winsoundevent:Notification.Looping.Alarm9", alarm },
    NamedSound { "Alarm10", "ms-winsoundevent:Notification.Looping.Alarm10", alarm },
    NamedSound { "Call", "ms-winsoundevent:Notification.Looping.Call", call },
    NamedSound { "Call2", "ms-winsoundevent:Notification.Looping.Call2", call },
    NamedSound { "Call3", "ms-winsoundevent:Notification.Looping.Call3", call },
    NamedSound { "Call4", "ms-winsoundevent:Notification.Looping.Call4", call },
    NamedSound { "Call5", "ms-winsoundevent:Notification.Looping.Call5", call },
    NamedSound { "Call6", "ms-winsoundevent:Notification.Looping.Call6", call },
    NamedSound { "Call7", "ms-winsoundevent:Notification.Looping.Call7", call },
    NamedSound { "Call8", "ms-winsoundevent:Notification.Looping.Call8", call },
    NamedSound { "Call9", "ms-winsoundevent:Notification.Looping.Call9", call },
    NamedSound { "Call10", "ms-winsoundevent:Notification.Looping.Call10", call },
};

// Kept out of the table because it has no event of its own.
constexpr std::string_view default_sound = "Default";
// Windows 8 and 8.1 report major version 6, while Windows 10 reports 10, where the generic
// template is available.
constexpr unsigned last_legacy_major_version = 6;

} // namespace

ToastAudio toast_audio(std::optional<std::string_view> sound)
{
    // A default ToastAudio is silent, so no name and an unknown name end in the same result.
    if (!sound)
        return {};
    if (*sound == default_sound)
        return { ToastSound::SystemDefault, {}, {} };
    for (auto const& named : named_sounds) {
        // "Call3" yields the Looping.Call3 event with "phone-incoming-call"; "call3" differs in
        // case and falls through to silence.
        if (named.name == *sound)
            return { ToastSound::Named, named.event, named.theme_name };
    }
    return {};
}

std::string xml_escape(std::string_view text)
{
    std::string out;
    // Only a lower bound, as each escape is longer than the character it replaces.
    out.reserve(text.size());
    // Works byte by byte in one pass. The bytes of multi-byte UTF-8 characters never equal these
    // ASCII characters, and text that is already escaped gets its ampersands escaped again.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string toast_xml(
    std::string_view title, std::string_view body, ToastAudio const& audio, unsigned system_major_version)
{
    std::string_view const layout = system_major_version <= last_legacy_major_version ? "ToastText04" : "ToastGeneric";
    std::string xml = "<toast duration=\"short\"><visual><binding template=\"";
    xml += layout;
    xml += "\"><text id=\"1\">";
    xml += xml_escape(title);
    // The empty second line is written out so that the body stays the third text element.
    xml += "</text><text id=\"2\"></text><text id=\"3\">";
    xml += xml_escape(body);
    xml += "</text></binding></visual>";
    switch (audio.sound) {
    // Silence has to be stated, because a toast without an audio element plays the system's
    // default sound.
    case ToastSound::Silent:
        xml += "<audio silent=\"true\"/>";
        break;
    // Leaving the element out is what selects the default sound.
    case ToastSound::SystemDefault:
        break;
    case ToastSound::Named:
        xml += "<audio src=\"";
        // No event in the table needs escaping, but a ToastAudio can also be filled in by a
        // caller.
        xml += xml_escape(audio.event);
        xml += "\"/>";
        break;
    }
    xml += "</toast>";
    return xml;
}

} // namespace qf
