/*
 * Pins the shell's key and mouse-button mappings with a table of cases, and the find bar's match
 * counter with scripted sequences of events. Each chord goes through both shell_shortcut and
 * find_bar_key, so one row fixes what a key does on the page and in the find entry. The FindTally
 * tests feed in searches, moves and answers in varying order and read the label between steps.
 */
#include "toolkit/shell_shortcuts.h"

#include <gtest/gtest.h>
#include <string>

namespace qf {
namespace {

using enum ShortcutKey;
using enum ShellAction;

struct ChordCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string_view name;
    KeyChord chord;
    ShellAction page; // on a key the page left alone
    ShellAction bar; // in the find bar's entry
};

class ShellShortcuts : public ::testing::TestWithParam<ChordCase> { };

TEST_P(ShellShortcuts, map_a_chord_to_its_action)
{
    EXPECT_EQ(shell_shortcut(GetParam().chord), GetParam().page);
    EXPECT_EQ(find_bar_key(GetParam().chord), GetParam().bar);
}

// R with Ctrl | caps_lock must still give Reload, so a lookup that compared the whole modifier
// value with Ctrl would fail that row.
constexpr std::uint8_t caps_lock = 64; // a modifier outside the four, as a lock key gives

// Neighbouring rows differ by one modifier to show that an extra Shift, Alt or Super is not
// ignored: Ctrl+R reloads, Ctrl+Shift+R bypasses the cache and Ctrl+Alt+R does nothing.
INSTANTIATE_TEST_SUITE_P(Chords, ShellShortcuts,
    ::testing::Values(ChordCase { "ctrl_f_opens_find", { F, Ctrl }, OpenFind, None },
        ChordCase { "plain_f_is_typing", { F, NoModifier }, None, None },
        ChordCase { "ctrl_shift_f_is_not_find", { F, Ctrl | Shift }, None, None },
        ChordCase { "f3_next", { F3, NoModifier }, FindNext, FindNext },
        ChordCase { "shift_f3_previous", { F3, Shift }, FindPrevious, FindPrevious },
        ChordCase { "enter_moves_only_in_the_bar", { Enter, NoModifier }, None, FindNext },
        ChordCase { "shift_enter_previous_in_the_bar", { Enter, Shift }, None, FindPrevious },
        ChordCase { "escape_closes_only_the_bar", { Escape, NoModifier }, None, CloseFind },
        ChordCase { "ctrl_p_prints", { P, Ctrl }, Print, None },
        ChordCase { "ctrl_shift_p_does_not_print", { P, Ctrl | Shift }, None, None },
        ChordCase { "f5_reloads", { F5, NoModifier }, Reload, None },
        ChordCase { "ctrl_r_reloads", { R, Ctrl }, Reload, None },
        ChordCase { "ctrl_f5_skips_the_cache", { F5, Ctrl }, ReloadBypassingCache, None },
        ChordCase { "ctrl_shift_r_skips_the_cache", { R, Ctrl | Shift }, ReloadBypassingCache, None },
        ChordCase { "alt_ctrl_r_is_nothing", { R, Ctrl | Alt }, None, None },
        ChordCase { "alt_left_back", { Left, Alt }, Back, None },
        ChordCase { "alt_right_forward", { Right, Alt }, Forward, None },
        ChordCase { "plain_left_is_the_pages", { Left, NoModifier }, None, None },
        ChordCase { "super_alt_left_is_the_desktops", { Left, Alt | Super }, None, None },
        ChordCase { "caps_lock_changes_nothing", { R, Ctrl | caps_lock }, Reload, None },
        ChordCase { "other_keys_stay_the_pages", { Other, Ctrl }, None, None }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

TEST(ShellShortcuts, side_mouse_buttons_move_through_history)
{
    EXPECT_EQ(shell_mouse_button(8), Back);
    EXPECT_EQ(shell_mouse_button(9), Forward);
    for (unsigned button : { 1U, 2U, 3U, 4U, 5U, 10U })
        EXPECT_EQ(shell_mouse_button(button), None) << button;
}

TEST(FindTally, counts_the_position_through_moves_and_wraps_at_both_ends)
{
    FindTally tally;
    EXPECT_EQ(tally.label(), "");
    tally.searched("needle");
    tally.found(3);
    tally.counted(3);
    EXPECT_EQ(tally.label(), "1 of 3");
    // WebKitGTK's found-text after search_next() carries 1, not the count.
    tally.moved(true);
    // The total must stay at the counted 3 here; taking this 1 as the total would spoil the label.
    tally.found(1);
    EXPECT_EQ(tally.label(), "2 of 3");
    tally.moved(true);
    tally.found(3);
    tally.moved(true);
    tally.found(3);
    EXPECT_EQ(tally.label(), "1 of 3"); // past the last
    tally.moved(false);
    tally.found(3);
    EXPECT_EQ(tally.label(), "3 of 3"); // before the first
    EXPECT_FALSE(tally.failed());
}

TEST(FindTally, a_new_text_starts_again_and_a_miss_says_so)
{
    FindTally tally;
    tally.searched("ne");
    // No counted() follows for this text, so the 5 in the label comes from found() alone.
    tally.found(5);
    tally.moved(true);
    tally.found(5);
    EXPECT_EQ(tally.label(), "2 of 5");
    // Drops both the position 2 and the total 5 of the previous text.
    tally.searched("nee");
    // The count may come before the found answer.
    tally.counted(2);
    // An answer without a move before it leaves the position at 1.
    tally.found(2);
    EXPECT_EQ(tally.label(), "1 of 2");
    tally.searched("needlex");
    tally.not_found();
    EXPECT_TRUE(tally.failed());
    EXPECT_EQ(tally.label(), "No matches");
    // Emptying the entry clears the failure as well as the label, so no miss stays on show without
    // a text.
    tally.searched("");
    EXPECT_FALSE(tally.failed());
    EXPECT_EQ(tally.label(), "");
    // An answer that comes late for an emptied entry changes nothing.
    tally.found(4);
    EXPECT_EQ(tally.label(), "");
}

} // namespace
} // namespace qf
