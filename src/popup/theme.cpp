/*
 * Builds the popup's GTK style sheet as text. A palette is picked for light or dark, build_css
 * turns it into rules, and toolkit_theme_css adds check mark rules for the toolkit's built-in
 * theme. These functions only return strings, so loading the result into GTK is left to the
 * caller. The active dark flag is separate state: neither picking a palette nor building CSS reads
 * or changes it.
 */
#include "popup/theme.h"

#include <glib.h>

namespace {
bool g_active_dark = false;
}

// Uses GTK named colours, which are resolved when the CSS is applied, so the light palette follows
// the user's theme; the dark one is fixed hex values.
Palette Palette::light() {
    return {false, "@theme_bg_color", "@theme_fg_color", "@theme_selected_bg_color", "@theme_base_color"};
}

Palette Palette::dark_() { return {true, "#2D2D2D", "#EAEAEA", "#3584E4", "#3C3C3C"}; }

Palette Palette::for_theme(bool dark) { return dark ? dark_() : light(); }

// Each colour is pasted in as CSS text, so a palette entry must be a valid GTK colour expression
// that also works inside alpha(): the border becomes alpha(#EAEAEA, 0.15) in dark and
// alpha(@theme_fg_color, 0.15) in light.
std::string build_css(const Palette& p) {
    const std::string outer = p.dark ? "0.45" : "0.25";
    const std::string inner = p.dark ? "0.30" : "0.12";
    const std::string& bg = p.background;
    const std::string& fg = p.text;
    const std::string& sel = p.selection;
    const std::string& row = p.row;

    std::string css;
    css.reserve(4096);
    css += "window {  background-color: " + bg + ";  border-radius: 10px;  border: 1px solid alpha(" + fg +
           ", 0.15);  box-shadow: 0 8px 30px alpha(black, " + outer + "), 0 2px 8px alpha(black, " + inner + ");}";
    css += "notebook header {  background: transparent;  border: none;  padding: 4px 8px 0 8px;}";
    css += "notebook header tabs {  background: alpha(" + fg +
           ", 0.08);  border-radius: 7px;  padding: 2px;  min-height: 0;}";
    css +=
        "notebook tab {  padding: 3px 10px;  margin: 0;  min-height: 0;  min-width: 0;  font-size: 11px;  "
        "border-radius: 6px;"
        "  border: none;  background: transparent;  color: alpha(" +
        fg + ", 0.65);  transition: all 150ms ease;}";
    css += "notebook tab:checked {  background: " + bg + ";  color: " + fg +
           ";  box-shadow: 0 1px 3px alpha(black, 0.12), 0 0 1px alpha(black, 0.08);}";
    // Without :not(:checked) this later rule would override the checked tab's background and
    // colour on hover.
    css += "notebook tab:hover:not(:checked) {  color: alpha(" + fg + ", 0.85);  background: alpha(" + fg + ", 0.04);}";
    css += "notebook stack { background: transparent; }";
    css += ".selected-process {  background-color: alpha(" + sel + ", 0.2);  border-radius: 4px;}";
    css += "treeview.process-list { background-color: transparent; color: " + fg + "; }";
    css += "treeview.process-list:selected {  background-color: alpha(" + sel + ", 0.2);  color: " + fg + ";}";
    css += "row:hover, .process-row:hover {  background-color: alpha(" + fg + ", 0.04);  border-radius: 4px;}";
    css +=
        "button {  padding: 2px 8px;  min-height: 22px;  border-radius: 5px;  border: none;  background: transparent;  "
        "color: " +
        fg + ";  transition: background 150ms ease;}";
    css += "button label { color: " + fg + "; }";
    css += "button:hover  { background: alpha(" + fg + ", 0.08); }";
    // Must stay after the hover rule: a pressed button is usually hovered too, and with equal
    // specificity the later rule wins.
    css += "button:active { background: alpha(" + fg + ", 0.14); }";
    css += "separator {  background-color: alpha(" + fg + ", 0.1);  min-height: 1px;  margin: 2px 0;}";
    css += ".settings-btn {  padding: 4px;  min-width: 28px;  min-height: 28px;  border-radius: 6px;}";
    css += ".settings-btn-active {  background: alpha(" + sel +
           ", 0.15);  padding: 4px;  min-width: 28px;  min-height: 28px;  border-radius: 6px;}";
    css += ".quit-btn { color: alpha(" + fg + ", 0.6); font-size: 11px; }";
    css += ".quit-btn:hover { color: " + fg + "; }";
    css += "scrollbar slider {  min-width: 4px;  border-radius: 4px;  background-color: alpha(" + fg + ", 0.2);}";
    css += "scrollbar slider:hover { background-color: alpha(" + fg + ", 0.35); }";
    css += "label { padding: 0; }";
    css += ".setting-row-on {  background-color: " + row + ";  border-radius: 6px;  padding: 2px 4px;}";
    // The two fades multiply: the background ends up at 0.4 * 0.7 = 0.28, while the row's contents
    // are drawn at 0.7.
    css += ".setting-row-off {  background-color: alpha(" + row +
           ", 0.4);  border-radius: 6px;  padding: 2px 4px;  opacity: 0.7;}";
    css += "window { color: " + fg + "; }";
    return css;
}

// Matches the name ignoring ASCII case, so "Adwaita-Dark" counts as built in; for other themes the
// result is empty and their own check marks stay.
std::string toolkit_theme_css(const std::string& theme_name) {
    gchar* lower = g_ascii_strdown(theme_name.c_str(), -1);
    const bool builtin = g_strcmp0(lower, "adwaita") == 0 || g_strcmp0(lower, "adwaita-dark") == 0;
    // The lowered copy is owned here and must be freed only after both comparisons.
    g_free(lower);
    if (!builtin) return {};
    const std::string assets = "resource:///org/gtk/libgtk/theme/Adwaita/assets/";
    return "check:checked { -gtk-icon-source: -gtk-recolor(url(\"" + assets +
           "check-symbolic.symbolic.png\")); }"
           "check:indeterminate { -gtk-icon-source: -gtk-recolor(url(\"" +
           assets + "dash-symbolic.symbolic.png\")); }";
}

// A plain variable without locking; it reads false until first set.
void set_active_dark(bool dark) { g_active_dark = dark; }

bool active_dark() { return g_active_dark; }
