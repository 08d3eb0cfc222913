#pragma once

// Which entries of the web view's context menu stay. The menu must offer nothing that opens a
// second window, downloads around the shell's own download handling, opens developer tools or
// navigates outside the page's own links; editing, copying, spelling, reload and Back and Forward
// through this window's own history stay. Entries the
// shell does not know (a newer engine's) are removed: the menu only ever offers what was chosen.

namespace qf {

enum class MenuAction : unsigned char {
    Separator,
    OpenLink,
    OpenLinkInNewWindow,
    DownloadLink,
    CopyLinkAddress,
    OpenImageInNewWindow,
    DownloadImage,
    CopyImage,
    CopyImageAddress,
    OpenFrameInNewWindow,
    GoBack,
    GoForward,
    Stop,
    Reload,
    Copy,
    Cut,
    Paste,
    PasteAsPlainText,
    Delete,
    SelectAll,
    InputMethods,
    Unicode,
    InsertEmoji,
    SpellingGuess,
    NoGuessesFound,
    IgnoreSpelling,
    LearnSpelling,
    IgnoreGrammar,
    FontMenu,
    InspectElement,
    OpenVideoInNewWindow,
    OpenAudioInNewWindow,
    CopyVideoAddress,
    CopyAudioAddress,
    ToggleMediaControls,
    ToggleMediaLoop,
    EnterVideoFullscreen,
    MediaPlay,
    MediaPause,
    MediaMute,
    DownloadVideo,
    DownloadAudio,
    Other,
};

[[nodiscard]] bool keeps_menu_entry(MenuAction);

} // namespace qf
