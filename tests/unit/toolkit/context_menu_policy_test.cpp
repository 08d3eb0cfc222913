/*
 * Pins down two small policies with parameterised tests: which context menu entries are kept, and
 * which spelling languages follow from the user's locale list. A row holds a name, an input and
 * the expected result; one test body runs per row. Both functions are called directly and the rows
 * share no state, so rows can be added or moved freely.
 */
#include "toolkit/context_menu_policy.h"
#include "toolkit/spelling_languages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qf {
namespace {

using enum MenuAction;

// The name becomes the end of the test's name, so within a suite it must be unique and use only
// letters, digits and underscores, as GoogleTest requires.
struct MenuCase {
    std::string_view name;
    MenuAction action;
    bool kept;
};

// Empty because the rows bring all the data; it only ties the suite's name to its parameter type.
class ContextMenuPolicy : public ::testing::TestWithParam<MenuCase> { };

TEST_P(ContextMenuPolicy, keeps_or_drops_the_entry)
{
    // The "unknown" row expects Other to be dropped, so an entry without an action of its own does
    // not stay by default.
    EXPECT_EQ(keeps_menu_entry(GetParam().action), GetParam().kept);
}

// Nothing opens a window, downloads or inspects; editing, copying, spelling, reload and this
// window's history stay.
INSTANTIATE_TEST_SUITE_P(Entries, ContextMenuPolicy,
    ::testing::Values(MenuCase { "open_link_in_new_window", OpenLinkInNewWindow, false },
        MenuCase { "open_image_in_new_window", OpenImageInNewWindow, false },
        MenuCase { "open_frame_in_new_window", OpenFrameInNewWindow, false },
        MenuCase { "open_video_in_new_window", OpenVideoInNewWindow, false },
        MenuCase { "open_audio_in_new_window", OpenAudioInNewWindow, false },
        MenuCase { "download_link", DownloadLink, false }, MenuCase { "download_image", DownloadImage, false },
        MenuCase { "download_video", DownloadVideo, false }, MenuCase { "download_audio", DownloadAudio, false },
        MenuCase { "inspect_element", InspectElement, false }, MenuCase { "open_link", OpenLink, false },
        MenuCase { "stop", Stop, false }, MenuCase { "unknown", Other, false }, MenuCase { "cut", Cut, true },
        MenuCase { "copy", Copy, true }, MenuCase { "paste", Paste, true }, MenuCase { "select_all", SelectAll, true },
        MenuCase { "copy_link_address", CopyLinkAddress, true }, MenuCase { "copy_image", CopyImage, true },
        MenuCase { "spelling_guess", SpellingGuess, true }, MenuCase { "no_guesses_found", NoGuessesFound, true },
        MenuCase { "ignore_spelling", IgnoreSpelling, true }, MenuCase { "learn_spelling", LearnSpelling, true },
        MenuCase { "reload", Reload, true }, MenuCase { "go_back", GoBack, true },
        MenuCase { "go_forward", GoForward, true }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

// locale lists names in order of preference, where one setting may appear in several spellings,
// from "en_US.UTF-8" down to "en".
struct LanguageCase {
    std::string_view name;
    std::vector<std::string> locale;
    std::vector<std::string> want;
};

class SpellingLanguages : public ::testing::TestWithParam<LanguageCase> { };

TEST_P(SpellingLanguages, come_from_the_locale)
{
    // Compares whole vectors, so the order of the languages counts as well as their names.
    EXPECT_EQ(spelling_languages(GetParam().locale), GetParam().want);
}

// In "language_list", "fr_FR.UTF-8" without its codeset equals the next entry, "fr" adds nothing
// to fr_FR, "en" nothing to en_GB, and "C" names no language, which leaves fr_FR and en_GB. In
// "bare_language_first", "de" stays because no fuller form came before it. A list that yields
// nothing, be it empty or full of malformed names, falls back to en_US.
INSTANTIATE_TEST_SUITE_P(Locale, SpellingLanguages,
    ::testing::Values(LanguageCase { "glib_expansion", { "en_US.UTF-8", "en_US", "en.UTF-8", "en", "C" }, { "en_US" } },
        LanguageCase { "modifier_and_codeset", { "de_CH.UTF-8@euro", "de_CH", "de", "C" }, { "de_CH" } },
        LanguageCase { "language_list", { "fr_FR.UTF-8", "fr_FR", "fr", "en_GB", "en", "C" }, { "fr_FR", "en_GB" } },
        LanguageCase { "bare_language_first", { "de", "en_US", "C" }, { "de", "en_US" } },
        LanguageCase { "c_locale", { "C" }, { "en_US" } },
        LanguageCase { "posix_utf8", { "C.UTF-8", "C" }, { "en_US" } }, LanguageCase { "nothing", {}, { "en_US" } },
        LanguageCase { "hostile_names", { "../../etc/passwd", "en US", "" }, { "en_US" } }),
    [](auto const& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace qf
