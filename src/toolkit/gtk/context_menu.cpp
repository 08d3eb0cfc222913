/*
 * Tidies a WebKitGTK context menu in place. Each ordinary item is translated to the core's
 * MenuAction and kept or dropped by keeps_menu_entry, while separators are judged here by the
 * items kept around them. One walk over the menu decides what goes and the removals follow it, so
 * the list does not change while it is being read.
 */
#include "toolkit/gtk/context_menu.h"

#include "toolkit/context_menu_policy.h"

#include <vector>

namespace qf::gtk {

namespace {

// Translates by stock action alone; an item's label plays no part in whether it stays.
MenuAction to_core(WebKitContextMenuAction action)
{
    switch (action) {
    // WebKit reports this action for separators. filter_context_menu tests for those first, so it
    // does not ask the core about them.
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        return MenuAction::Separator;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        return MenuAction::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return MenuAction::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return MenuAction::DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        return MenuAction::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return MenuAction::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return MenuAction::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        return MenuAction::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
        return MenuAction::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return MenuAction::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        return MenuAction::GoBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        return MenuAction::GoForward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        return MenuAction::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return MenuAction::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return MenuAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return MenuAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return MenuAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        return MenuAction::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        return MenuAction::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return MenuAction::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        return MenuAction::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        return MenuAction::Unicode;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        return MenuAction::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        return MenuAction::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        return MenuAction::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        return MenuAction::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        return MenuAction::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return MenuAction::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        return MenuAction::FontMenu;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return MenuAction::InspectElement;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        return MenuAction::OpenVideoInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return MenuAction::OpenAudioInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        return MenuAction::CopyVideoAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        return MenuAction::CopyAudioAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        return MenuAction::ToggleMediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        return MenuAction::ToggleMediaLoop;
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        return MenuAction::EnterVideoFullscreen;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        return MenuAction::MediaPlay;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        return MenuAction::MediaPause;
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
        return MenuAction::MediaMute;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        return MenuAction::DownloadVideo;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return MenuAction::DownloadAudio;
    // Custom items and stock actions without a case above share this value, so the core's answer
    // for Other decides them all alike.
    default:
        return MenuAction::Other;
    }
}

bool is_separator(WebKitContextMenuItem* item)
{
    return webkit_context_menu_item_is_separator(item) != FALSE;
}

} // namespace

void filter_context_menu(WebKitContextMenu* menu)
{
    // Removing an item frees the list node that the loop still needs for its next pointer, so
    // items are only noted here.
    std::vector<WebKitContextMenuItem*> dropped;
    bool previous_separator = true; // a separator at the top is dropped
    WebKitContextMenuItem* last_kept = nullptr;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        bool const separator = is_separator(item);
        // A separator stays only if the item kept before it was an ordinary entry. With A,
        // separator, B, separator, C and B refused, the second separator still finds the first as
        // its predecessor and goes, leaving A, separator, C.
        bool keep = separator ? !previous_separator
                              : keeps_menu_entry(to_core(webkit_context_menu_item_get_stock_action(item)));
        if (!keep) {
            dropped.push_back(item);
            continue;
        }
        // Reached by kept items only. If dropped entries also changed this flag, the separators on
        // either side of one would both stay.
        previous_separator = separator;
        last_kept = item;
    }
    // Whether a separator ends the menu is known only after the walk: A, separator, B with B
    // refused must leave just A. One check is enough, because two separators are never kept in a
    // row. When nothing was kept, last_kept is null.
    if (last_kept && is_separator(last_kept))
        dropped.push_back(last_kept);
    // Each item is listed at most once, since last_kept was never among the refused ones. The list
    // holds plain pointers without a reference, so an item must not be used after its removal.
    for (auto* item : dropped)
        webkit_context_menu_remove(menu, item);
}

} // namespace qf::gtk
