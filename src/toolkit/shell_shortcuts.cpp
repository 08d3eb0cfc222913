#include "toolkit/shell_shortcuts.h"

namespace qf {

namespace {

constexpr std::uint8_t counted_modifiers = Ctrl | Shift | Alt | Super;

struct Binding {
    ShortcutKey key;
    std::uint8_t modifiers;
    ShellAction action;
};

// The shortcuts of a browser window that the shell keeps. Ctrl+Shift+R and Ctrl+F5 reload
// without the cache, as they do in every major browser.
constexpr Binding shortcuts[] = {
    { ShortcutKey::F, Ctrl, ShellAction::OpenFind },
    { ShortcutKey::F3, NoModifier, ShellAction::FindNext },
    { ShortcutKey::F3, Shift, ShellAction::FindPrevious },
    { ShortcutKey::P, Ctrl, ShellAction::Print },
    { ShortcutKey::F5, NoModifier, ShellAction::Reload },
    { ShortcutKey::R, Ctrl, ShellAction::Reload },
    { ShortcutKey::F5, Ctrl, ShellAction::ReloadBypassingCache },
    { ShortcutKey::R, Ctrl | Shift, ShellAction::ReloadBypassingCache },
    { ShortcutKey::Left, Alt, ShellAction::Back },
    { ShortcutKey::Right, Alt, ShellAction::Forward },
};

constexpr Binding find_bar_keys[] = {
    { ShortcutKey::Enter, NoModifier, ShellAction::FindNext },
    { ShortcutKey::Enter, Shift, ShellAction::FindPrevious },
    { ShortcutKey::F3, NoModifier, ShellAction::FindNext },
    { ShortcutKey::F3, Shift, ShellAction::FindPrevious },
    { ShortcutKey::Escape, NoModifier, ShellAction::CloseFind },
};

template <std::size_t N> ShellAction look_up(Binding const (&table)[N], KeyChord chord)
{
    // Modifiers outside the four (Caps Lock, Num Lock) never change a shortcut.
    auto const modifiers = static_cast<std::uint8_t>(chord.modifiers & counted_modifiers);
    for (auto const& binding : table) {
        if (binding.key == chord.key && binding.modifiers == modifiers)
            return binding.action;
    }
    return ShellAction::None;
}

} // namespace

ShellAction shell_shortcut(KeyChord chord)
{
    return look_up(shortcuts, chord);
}

ShellAction find_bar_key(KeyChord chord)
{
    return look_up(find_bar_keys, chord);
}

ShellAction shell_mouse_button(unsigned button)
{
    switch (button) {
    case 8:
        return ShellAction::Back;
    case 9:
        return ShellAction::Forward;
    default:
        return ShellAction::None;
    }
}

void FindTally::searched(std::string const& text)
{
    m_empty = text.empty();
    m_failed = false;
    m_current = 0;
    m_count = 0;
    m_pending = 0;
}

void FindTally::moved(bool forward)
{
    m_pending = forward ? 1 : -1;
}

void FindTally::found(unsigned matches)
{
    if (m_empty)
        return;
    m_failed = false;
    // The engine's answer to a move counts only the match it moved to (1): the count stays the
    // one counted for the text.
    if (matches > 0 && m_pending == 0 && m_count == 0)
        m_count = matches;
    if (m_pending == 0 || m_current == 0) {
        m_current = 1;
    } else if (m_count > 0) {
        // The search wraps around at either end.
        m_current = m_pending > 0 ? m_current % m_count + 1 : (m_current + m_count - 2) % m_count + 1;
    }
    m_pending = 0;
}

void FindTally::not_found()
{
    if (m_empty)
        return;
    m_failed = true;
    m_current = 0;
    m_count = 0;
    m_pending = 0;
}

void FindTally::counted(unsigned matches)
{
    if (m_empty)
        return;
    m_count = matches;
    if (matches == 0) {
        m_failed = true;
        m_current = 0;
    } else if (m_current > matches) {
        m_current = matches;
    }
}

std::string FindTally::label() const
{
    if (m_empty)
        return {};
    if (m_failed)
        return "No matches";
    if (m_current == 0 || m_count == 0)
        return {};
    return std::to_string(m_current) + " of " + std::to_string(m_count);
}

} // namespace qf
