/*
 * Checks the palettes and the stylesheet text built from them as plain strings, without GTK
 * parsing them. A bool picks the palette, build_css turns it into text, and the tests search or
 * compare that text.
 */
#include "popup/theme.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(Palette, ForThemePicksByDarkness) {
    EXPECT_TRUE(Palette::for_theme(true).dark);
    EXPECT_FALSE(Palette::for_theme(false).dark);
    EXPECT_EQ(Palette::for_theme(false).background, Palette::light().background);
    EXPECT_EQ(Palette::for_theme(true).background, Palette::dark_().background);
}

// The classes the pages put on their widgets have rules in both sheets.
TEST(BuildCss, ClassesThePagesUseHaveRules) {
    for (const bool dark : {false, true}) {
        const std::string css = build_css(Palette::for_theme(dark));
        for (const char* cls : {".selected-process {", ".setting-row-on {", ".setting-row-off {"})
            EXPECT_NE(css.find(cls), std::string::npos) << cls;
    }
}

TEST(BuildCss, LightSheetHasNoFixedColourButBlack) {
    const std::string css = build_css(Palette::light());
    // Rules out hex colours, and id selectors with them, since both are written with a #.
    EXPECT_EQ(css.find('#'), std::string::npos);
    // Captures a bare lowercase word: alpha(black, 0.5) gives "black", while alpha(@name, 0.5) is
    // passed over because of the @.
    const std::regex words("alpha\\(([a-z]+),");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), words); it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str(), "black");
}

TEST(BuildCss, SameTextTwice) {
    EXPECT_EQ(build_css(Palette::light()), build_css(Palette::light()));
    EXPECT_EQ(build_css(Palette::dark_()), build_css(Palette::dark_()));
    EXPECT_NE(build_css(Palette::light()), build_css(Palette::dark_()));
}

TEST(ActiveDark, StartsLightAndFollowsTheSetter) {
    EXPECT_FALSE(active_dark());
    set_active_dark(true);
    EXPECT_TRUE(active_dark());
    // The flag outlives the test; back at light, a repeated run in this process meets the first
    // expectation again.
    set_active_dark(false);
    EXPECT_FALSE(active_dark());
}
