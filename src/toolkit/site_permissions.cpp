/*
 * Remembers the user's allow or block answers for each origin and kind of permission, and decides
 * requests from them. The store is read from a small JSON file that is accepted whole or not at
 * all, and is written back whole. Decisions first require the top frame and the app's own origin,
 * and only then look at the stored answers. Microphone and camera together never form an entry of
 * their own: reading combines the two single answers, and remembering sets both.
 */
#include "toolkit/site_permissions.h"

#include "toolkit/atomic_file.h"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace qf {

namespace {

// A real file holds a handful of answers; anything this large is not one of ours.
constexpr std::uintmax_t max_file_size = 64 * 1024;
constexpr std::string_view version_member = "version";
constexpr std::string_view origins_member = "origins";
// parse() accepts exactly this number, so raising it makes existing files read as empty and the
// user is asked again.
constexpr int file_version = 1;
constexpr std::string_view allow_text = "allow";
constexpr std::string_view block_text = "block";

// The kinds that the file names; microphone and camera together are stored as the two.
constexpr std::array stored_kinds {
    SitePermission::Microphone,
    SitePermission::Camera,
    SitePermission::ScreenSharing,
    SitePermission::Location,
    SitePermission::ClipboardRead,
    SitePermission::PointerLock,
};

// Goes through permission_name(), so reading and writing share one set of names. Renaming a kind
// there makes parse() refuse files that hold the old name.
std::optional<SitePermission> stored_kind(std::string_view name)
{
    for (auto kind : stored_kinds) {
        if (permission_name(kind) == name)
            return kind;
    }
    return std::nullopt;
}

std::optional<PermissionAnswer> answer_from(nlohmann::json const& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto const& text = value.get_ref<std::string const&>();
    if (text == allow_text)
        return PermissionAnswer::Allow;
    if (text == block_text)
        return PermissionAnswer::Block;
    return std::nullopt;
}

// An origin as the engine serializes a tuple origin: scheme "://" host [":" port], nothing else.
bool looks_like_origin(std::string_view text)
{
    auto const separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0 || text.size() > 512)
        return false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    }
    return text.find('/', separator + 3) == std::string_view::npos;
}

} // namespace

std::string_view permission_name(SitePermission kind)
{
    switch (kind) {
    case SitePermission::Microphone:
        return "microphone";
    case SitePermission::Camera:
        return "camera";
    case SitePermission::MicrophoneAndCamera:
        return "microphone-and-camera";
    case SitePermission::ScreenSharing:
        return "screen";
    case SitePermission::Location:
        return "location";
    case SitePermission::ClipboardRead:
        return "clipboard-read";
    case SitePermission::PointerLock:
        return "pointer-lock";
    }
    return "unknown";
}

// Each text starts with a space because it is appended directly to the app's name.
std::string permission_question(std::string_view app_name, SitePermission kind)
{
    std::string_view what;
    switch (kind) {
    case SitePermission::Microphone:
        what = " wants to use your microphone";
        break;
    case SitePermission::Camera:
        what = " wants to use your camera";
        break;
    case SitePermission::MicrophoneAndCamera:
        what = " wants to use your microphone and camera";
        break;
    case SitePermission::ScreenSharing:
        what = " wants to share your screen";
        break;
    case SitePermission::Location:
        what = " wants to know your location";
        break;
    case SitePermission::ClipboardRead:
        what = " wants to read your clipboard";
        break;
    case SitePermission::PointerLock:
        what = " wants to lock and hide your pointer";
        break;
    }
    return std::string(app_name) + std::string(what);
}

// These names differ from the stored ones: location is "geolocation" here but "location" in the
// file. The remaining kinds have no query name here and give nothing.
std::optional<SitePermission> permission_from_query_name(std::string_view name)
{
    if (name == "microphone")
        return SitePermission::Microphone;
    if (name == "camera")
        return SitePermission::Camera;
    if (name == "geolocation")
        return SitePermission::Location;
    return std::nullopt;
}

// One unknown kind, unknown answer or malformed origin discards everything read so far, so a
// damaged file never yields half of its answers. An empty store means that the user is asked
// again.
PermissionStore PermissionStore::parse(std::string_view text)
{
    if (text.size() > max_file_size)
        return {};
    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so ends in the check below.
    auto const root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object())
        return {};
    auto const version = root.find(version_member);
    if (version == root.end() || !version->is_number_integer() || *version != file_version)
        return {};
    auto const origins = root.find(origins_member);
    if (origins == root.end() || !origins->is_object())
        return {};
    PermissionStore store;
    for (auto const& [origin, answers] : origins->items()) {
        if (!looks_like_origin(origin) || !answers.is_object())
            return {};
        for (auto const& [name, value] : answers.items()) {
            auto const kind = stored_kind(name);
            auto const answer = answer_from(value);
            if (!kind || !answer)
                return {};
            store.m_answers[{ origin, *kind }] = *answer;
        }
    }
    return store;
}

PermissionStore PermissionStore::load(std::filesystem::path const& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return {};
    // Checked before reading, so that a huge file is not pulled into memory. parse() checks the
    // length again on the text actually read.
    auto const size = std::filesystem::file_size(path, error);
    if (error || size > max_file_size)
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

// The origins start as an object, not as null, because parse() requires one: an empty store is
// written with "origins": {} and can be read back.
std::string PermissionStore::serialize() const
{
    nlohmann::json origins = nlohmann::json::object();
    for (auto const& [key, answer] : m_answers)
        origins[key.first][std::string(permission_name(key.second))]
            = std::string(answer == PermissionAnswer::Allow ? allow_text : block_text);
    nlohmann::json root = nlohmann::json::object();
    root[std::string(version_member)] = file_version;
    root[std::string(origins_member)] = std::move(origins);
    return root.dump(2) + "\n";
}

Result<void> PermissionStore::save(std::filesystem::path const& path) const
{
    return write_file_atomically(path, serialize());
}

// For the combined kind one block is enough to block, and both must be allowed to allow.
// Microphone allowed with the camera unanswered gives nothing, so decide_permission() asks about
// the pair.
std::optional<PermissionAnswer> PermissionStore::answer(std::string_view origin, SitePermission kind) const
{
    if (kind == SitePermission::MicrophoneAndCamera) {
        auto const microphone = answer(origin, SitePermission::Microphone);
        auto const camera = answer(origin, SitePermission::Camera);
        if (microphone == PermissionAnswer::Block || camera == PermissionAnswer::Block)
            return PermissionAnswer::Block;
        if (microphone == PermissionAnswer::Allow && camera == PermissionAnswer::Allow)
            return PermissionAnswer::Allow;
        return std::nullopt;
    }
    auto const found = m_answers.find(std::pair<std::string, SitePermission>(origin, kind));
    if (found == m_answers.end())
        return std::nullopt;
    return found->second;
}

// Replaces an earlier answer for the same origin and kind, in memory only; save() makes it last.
// The origin must have the form that looks_like_origin() accepts, since parse() refuses a whole
// file over one that does not.
void PermissionStore::remember(std::string_view origin, SitePermission kind, PermissionAnswer answer)
{
    if (kind == SitePermission::MicrophoneAndCamera) {
        remember(origin, SitePermission::Microphone, answer);
        remember(origin, SitePermission::Camera, answer);
        return;
    }
    m_answers[{ std::string(origin), kind }] = answer;
}

PermissionVerdict decide_permission(
    PermissionRequest const& request, std::string_view app_origin, PermissionStore const& store)
{
    // The test for an empty app origin is needed on its own: without it, a request with an empty
    // origin would equal it and pass. Requests turned away here never lead to a question, whatever
    // the store holds.
    if (request.frame != RequestFrame::Top || app_origin.empty() || request.origin != app_origin)
        return PermissionVerdict::Block;
    auto const answer = store.answer(request.origin, request.kind);
    if (!answer)
        return PermissionVerdict::Ask;
    return *answer == PermissionAnswer::Allow ? PermissionVerdict::Allow : PermissionVerdict::Block;
}

// Never answers Ask: without a stored answer the names stay hidden and the user sees no question.
PermissionVerdict decide_device_names(
    std::string_view origin, RequestFrame frame, std::string_view app_origin, PermissionStore const& store)
{
    if (frame != RequestFrame::Top || app_origin.empty() || origin != app_origin)
        return PermissionVerdict::Block;
    // Either permission is enough. With the camera allowed and the microphone blocked the verdict
    // is still Allow, unlike the combined kind, where one block decides.
    bool const allowed = store.answer(origin, SitePermission::Microphone) == PermissionAnswer::Allow
        || store.answer(origin, SitePermission::Camera) == PermissionAnswer::Allow;
    return allowed ? PermissionVerdict::Allow : PermissionVerdict::Block;
}

} // namespace qf
