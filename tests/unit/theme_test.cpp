#include "popup/theme.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(Palette, Values) {
    const Palette l = Palette::light(), d = Palette::dark_();
    EXPECT_FALSE(l.dark);
    EXPECT_EQ(l.background, "@theme_bg_color");
    EXPECT_EQ(l.text, "@theme_fg_color");
    EXPECT_EQ(l.selection, "@theme_selected_bg_color");
    EXPECT_EQ(l.row, "@theme_base_color");
    EXPECT_TRUE(d.dark);
    EXPECT_EQ(d.background, "#2D2D2D");
    EXPECT_EQ(d.text, "#EAEAEA");
    EXPECT_EQ(d.selection, "#3584E4");
    EXPECT_EQ(d.row, "#3C3C3C");
    EXPECT_TRUE(Palette::for_theme(true).dark);
    EXPECT_FALSE(Palette::for_theme(false).dark);
}

TEST(BuildCss, FirstRuleCarriesTheShadowStrengths) {
    const std::string dark = build_css(Palette::dark_());
    const std::string rule1 =
        "window {  background-color: #2D2D2D;  border-radius: 10px;  border: 1px solid alpha(#EAEAEA, 0.15);"
        "  box-shadow: 0 8px 30px alpha(black, 0.45), 0 2px 8px alpha(black, 0.30);}";
    EXPECT_EQ(dark.rfind(rule1, 0), 0u);

    const std::string light = build_css(Palette::light());
    EXPECT_NE(light.find("alpha(black, 0.25), 0 2px 8px alpha(black, 0.12);}"), std::string::npos);
    // The whole sheet is one line, ending with the window text colour.
    EXPECT_EQ(light.find('\n'), std::string::npos);
    const std::string tail = "window { color: @theme_fg_color; }";
    EXPECT_EQ(light.substr(light.size() - tail.size()), tail);
}

TEST(BuildCss, ClassesThePagesUseAndExactSpacing) {
    const std::string css = build_css(Palette::dark_());
    for (const char* piece : {
             ".selected-process {  background-color: alpha(#3584E4, 0.2);  border-radius: 4px;}",
             "button:hover  { background: alpha(#EAEAEA, 0.08); }",
             ".setting-row-on {  background-color: #3C3C3C;  border-radius: 6px;  padding: 2px 4px;}",
             ".setting-row-off {  background-color: alpha(#3C3C3C, 0.4);  border-radius: 6px;  padding: 2px 4px;  opacity: 0.7;}",
         })
        EXPECT_NE(css.find(piece), std::string::npos) << piece;
    // Rules follow each other with nothing between them.
    EXPECT_NE(css.find("notebook stack { background: transparent; }.selected-process"), std::string::npos);
}

TEST(BuildCss, LightSheetHasNoFixedColourButBlack) {
    const std::string css = build_css(Palette::light());
    EXPECT_EQ(css.find('#'), std::string::npos);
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
    set_active_dark(false);
    EXPECT_FALSE(active_dark());
}
