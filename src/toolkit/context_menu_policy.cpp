#include "toolkit/context_menu_policy.h"

namespace qf {

bool keeps_menu_entry(MenuAction action)
{
    switch (action) {
    // Editing and copying.
    case MenuAction::Cut:
    case MenuAction::Copy:
    case MenuAction::Paste:
    case MenuAction::PasteAsPlainText:
    case MenuAction::Delete:
    case MenuAction::SelectAll:
    case MenuAction::CopyLinkAddress:
    case MenuAction::CopyImage:
    case MenuAction::CopyImageAddress:
    case MenuAction::CopyVideoAddress:
    case MenuAction::CopyAudioAddress:
    case MenuAction::InputMethods:
    case MenuAction::Unicode:
    case MenuAction::InsertEmoji:
    // Spelling.
    case MenuAction::SpellingGuess:
    case MenuAction::NoGuessesFound:
    case MenuAction::IgnoreSpelling:
    case MenuAction::LearnSpelling:
    // The page itself, its history in this window, and its media.
    case MenuAction::GoBack:
    case MenuAction::GoForward:
    case MenuAction::Reload:
    case MenuAction::ToggleMediaControls:
    case MenuAction::ToggleMediaLoop:
    case MenuAction::EnterVideoFullscreen:
    case MenuAction::MediaPlay:
    case MenuAction::MediaPause:
    case MenuAction::MediaMute:
    // Kept where they separate kept entries; the backend drops those left at an edge or doubled.
    case MenuAction::Separator:
        return true;
    // A second window, a download around the shell's handling, developer tools, or a navigation
    // the page did not ask for.
    case MenuAction::OpenLink:
    case MenuAction::OpenLinkInNewWindow:
    case MenuAction::DownloadLink:
    case MenuAction::OpenImageInNewWindow:
    case MenuAction::DownloadImage:
    case MenuAction::OpenFrameInNewWindow:
    case MenuAction::OpenVideoInNewWindow:
    case MenuAction::OpenAudioInNewWindow:
    case MenuAction::DownloadVideo:
    case MenuAction::DownloadAudio:
    case MenuAction::InspectElement:
    case MenuAction::Stop:
    case MenuAction::IgnoreGrammar:
    case MenuAction::FontMenu:
    case MenuAction::Other:
        return false;
    }
    return false;
}

} // namespace qf
