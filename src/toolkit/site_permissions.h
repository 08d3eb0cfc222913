#pragma once

// What a page may use of the user's devices and data (microphone, camera, screen, location,
// clipboard, pointer): who is asked, and the answers the user gave, remembered per origin in a
// small file of the shell's own. Only the app itself, in its top-level page, is ever asked; every
// other origin and every frame is refused without a prompt, so no third party can put a dialog
// in front of the user in the app's name.

#include "toolkit/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qf {

enum class SitePermission : unsigned char {
    Microphone,
    Camera,
    MicrophoneAndCamera,
    ScreenSharing,
    Location,
    ClipboardRead,
    PointerLock,
};

enum class PermissionAnswer : unsigned char { Allow, Block };

// Whether the engine says the request came from the top-level page. A backend whose engine does
// not say passes Top and keeps frames away by other means (see the backend's notes).
enum class RequestFrame : unsigned char { Top, Subframe };

enum class PermissionVerdict : unsigned char { Allow, Block, Ask };

struct PermissionRequest {
    SitePermission kind { SitePermission::Microphone };
    std::string origin; // ASCII serialization of the requesting origin ("null" for an opaque one)
    RequestFrame frame { RequestFrame::Top };
};

inline constexpr std::string_view permissions_file_name = "permissions.json";

// The member name of a kind in the permissions file ("microphone", "screen", ...). Microphone and
// camera together are remembered as the two of them, so the file never names that kind.
[[nodiscard]] std::string_view permission_name(SitePermission);
// The dialog's question: "Quillfen wants to use your microphone".
[[nodiscard]] std::string permission_question(std::string_view app_name, SitePermission);

// The answers the user gave, per origin and kind.
class PermissionStore {
public:
    // Anything but a whole, well-formed file of ours (wrong types, unknown kinds or answers,
    // oversized) gives an empty store: the user is asked again rather than trusting a file that
    // someone else may have written.
    [[nodiscard]] static PermissionStore parse(std::string_view text);
    // A missing, unreadable or oversized file gives an empty store, like a corrupt one.
    [[nodiscard]] static PermissionStore load(std::filesystem::path const&);

    [[nodiscard]] std::string serialize() const;
    // Writes atomically; the folder must exist.
    [[nodiscard]] Result<void> save(std::filesystem::path const&) const;

    // Microphone and camera together: allowed when both are, blocked when either is.
    [[nodiscard]] std::optional<PermissionAnswer> answer(std::string_view origin, SitePermission) const;
    // Microphone and camera together: the answer stands for both.
    void remember(std::string_view origin, SitePermission, PermissionAnswer);
    [[nodiscard]] bool empty() const { return m_answers.empty(); }

private:
    std::map<std::pair<std::string, SitePermission>, PermissionAnswer, std::less<>> m_answers;
};

// The kind a Permissions API query names ("microphone", "camera", "geolocation"); nothing for
// names the shell does not remember.
[[nodiscard]] std::optional<SitePermission> permission_from_query_name(std::string_view);

// The rule: the app origin's top-level page is answered from what the user said before, or asked;
// everything else is refused at once.
[[nodiscard]] PermissionVerdict decide_permission(
    PermissionRequest const&, std::string_view app_origin, PermissionStore const&);

// Whether a page may learn the names of the user's devices (the engine asks before it lists them):
// only the app's top-level page, and only once the user has allowed it a microphone or a camera.
[[nodiscard]] PermissionVerdict decide_device_names(
    std::string_view origin, RequestFrame, std::string_view app_origin, PermissionStore const&);

} // namespace qf
