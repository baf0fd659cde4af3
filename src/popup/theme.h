// The two colour palettes of the popup, the stylesheet made from them, and
// the process-wide flag that tells drawing code which one is in force.
#pragma once

#include <string>

struct Palette {
    bool dark = false;
    std::string background;  // window and selected-tab background
    std::string text;        // foreground; base of most translucent tints
    std::string selection;   // selected process row, active settings button
    std::string row;         // settings rows that are switched on

    // Light follows the desktop's toolkit theme through its named colours.
    static Palette light();
    static Palette dark_();
    static Palette for_theme(bool dark);
};

// The popup's whole stylesheet for a palette.
std::string build_css(const Palette& p);

// Rules for the toolkit theme of that name (any letter case) that keep its
// marks off the SVG loader, which alone adds some 8 MB to the process: the
// built-in theme's check marks from their PNG twins. Empty for other themes.
std::string toolkit_theme_css(const std::string& theme_name);

void set_active_dark(bool dark);
bool active_dark();
