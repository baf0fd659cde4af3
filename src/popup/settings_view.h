// The settings page: panel items with order and colours, autostart,
// language, theme, panel style, graphics card and network interface.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "panel/panel_host.h"

class Settings;
class SystemInfo;

class SettingsView {
public:
    SettingsView(Settings& settings, SystemInfo& info);
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    GtkWidget* widget() { return container_; }
    GtkWidget* applyFooter() { return apply_footer_; }
    // Recreates the item rows from the settings store's items().
    void rebuild();
    // Closes an open colour chooser; false when none was open.
    bool closeColourChooser();

    // What Apply does after storing a new language: by default leave the
    // main loop and start the program again in place.
    std::function<void()> restart;

    // The language chosen in the combo (entry 0 is automatic: ""), and
    // whether it differs from the stored one ("" and "auto" are the same).
    static std::string languageForEntry(int entry);
    // The languages in the combo's order: by each one's own name in the
    // user's collation (entry 0, automatic, comes before them).
    static std::vector<L10n::LanguageInfo> languageOrder();
    static bool languageChanged(const std::string& stored, const std::string& chosen);
    // "#RRGGBB" from channels in 0..1, truncating each channel * 255.
    static std::string colourText(double r, double g, double b);
    // The Panel style entries for a host: "auto" with the style it chose
    // there when the host is known, and each style the host cannot show
    // marked so.
    static std::vector<std::string> panelStyleEntries(bool host_known, HostKind host, int gnome_ext_version);

private:
    // Brings the Panel style entries up to date with the host, each time
    // the page is shown: the host is found after the page is made, and may
    // change.
    void refreshPanelStyles();
    void onMapped(GtkWidget* widget);

    Settings& settings_;
    SystemInfo& info_;
    GtkWidget* container_ = nullptr;
    GtkWidget* items_box_ = nullptr;
    GtkWidget* apply_footer_ = nullptr;
    GtkWidget* style_combo_ = nullptr;
    std::vector<GtkWidget*> colour_buttons_;  // the rows' colour buttons, for Escape
};
