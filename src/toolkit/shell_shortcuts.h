#pragma once

// The keys and mouse buttons the shell itself answers, as a browser window does: find on page,
// print, reload and history. The backend asks only about keys the page left alone (it did not call
// preventDefault()), so the app's own shortcuts always win. Zoom and developer-tools keys are none
// of these: they stay off. Also the find bar's state: which match is shown, and what its label says.

#include <cstdint>
#include <string>

namespace qf {

// The keys any shortcut uses; every other key is Other.
enum class ShortcutKey : unsigned char { Other, F, P, R, F3, F5, Left, Right, Enter, Escape };

enum Modifier : std::uint8_t { NoModifier = 0, Ctrl = 1, Shift = 2, Alt = 4, Super = 8 };

struct KeyChord {
    ShortcutKey key { ShortcutKey::Other };
    std::uint8_t modifiers { NoModifier }; // Modifier bits
};

enum class ShellAction : unsigned char {
    None,
    OpenFind,
    FindNext,
    FindPrevious,
    CloseFind,
    Print,
    Reload,
    ReloadBypassingCache,
    Back,
    Forward,
};

// A key the page left alone. F3 and Shift+F3 also open the bar when it is closed.
[[nodiscard]] ShellAction shell_shortcut(KeyChord);
// A key pressed in the find bar's entry: Enter, F3 and their Shift forms move, Escape closes;
// None leaves the key to the entry.
[[nodiscard]] ShellAction find_bar_key(KeyChord);
// A mouse button by its X number: 8 is back and 9 forward (the side buttons).
[[nodiscard]] ShellAction shell_mouse_button(unsigned button);

// What the find bar shows. The engine tells whether a search found something and how many
// matches there are, not which one is selected: the position is counted here from the moves.
class FindTally {
public:
    // A new text is searched; the engine selects its first match from the top.
    void searched(std::string const& text);
    // The user asked for the next (forward) or previous match.
    void moved(bool forward);
    // The engine's answer to the last search or move.
    void found(unsigned matches);
    void not_found();
    // The engine's count of all matches of the text.
    void counted(unsigned matches);

    [[nodiscard]] bool failed() const { return m_failed; }
    // "3 of 7", "No matches", or nothing while no text is searched.
    [[nodiscard]] std::string label() const;

private:
    bool m_empty { true };
    bool m_failed { false };
    unsigned m_current { 0 }; // 1-based; 0 while nothing is selected
    unsigned m_count { 0 };
    int m_pending { 0 }; // the move the engine's next answer is for: 0 a new search, 1 or -1
};

} // namespace qf
