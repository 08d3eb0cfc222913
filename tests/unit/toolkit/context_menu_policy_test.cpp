/*
 * Checks two decisions behind the page's context menu: which entries are kept, and which
 * spell-checking languages follow from the user's locale names. Both are tested as plain functions
 * on values, without a window or a menu.
 */
#include "toolkit/context_menu_policy.h"
#include "toolkit/spelling_languages.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qf {
namespace {

using enum MenuAction;

TEST(ContextMenuPolicy, nothing_opens_a_window_downloads_or_inspects)
{
    // The plain OpenLink and the catch-all Other are dropped as well, not just the new-window and
    // download entries.
    for (auto action :
        { OpenLinkInNewWindow, OpenImageInNewWindow, OpenFrameInNewWindow, OpenVideoInNewWindow, OpenAudioInNewWindow,
            DownloadLink, DownloadImage, DownloadVideo, DownloadAudio, InspectElement, OpenLink, Other })
        EXPECT_FALSE(keeps_menu_entry(action)) << static_cast<int>(action);
}

TEST(ContextMenuPolicy, editing_copying_spelling_and_reload_stay)
{
    for (auto action : { Cut, Copy, Paste, SelectAll, CopyLinkAddress, CopyImage, SpellingGuess, NoGuessesFound,
             IgnoreSpelling, LearnSpelling, Reload })
        EXPECT_TRUE(keeps_menu_entry(action)) << static_cast<int>(action);
}

struct LanguageCase {
    std::string_view name;
    // Locale names in order of preference, possibly with several spellings of the same language.
    std::vector<std::string> locale;
    std::vector<std::string> want;
};

class SpellingLanguages : public ::testing::TestWithParam<LanguageCase> { };

TEST_P(SpellingLanguages, come_from_the_locale)
{
    EXPECT_EQ(spelling_languages(GetParam().locale), GetParam().want);
}

// In the language list, the French spellings leave one `fr_FR` and `en_GB` makes `en` redundant,
// with the order kept. A bare `de` stays when no regional form came before it. Where no usable
// name is left, the result is `en_US`.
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
