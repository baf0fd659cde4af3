// The settings page. Placeholder: a box with a label until the real page lands.
#pragma once

#include <gtk/gtk.h>

class Settings;
class SystemInfo;

class SettingsView {
public:
    SettingsView(Settings& settings, SystemInfo& info);
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    GtkWidget* widget() { return container_; }
    GtkWidget* applyFooter() { return apply_footer_; }

private:
    GtkWidget* container_ = nullptr;
    GtkWidget* apply_footer_ = nullptr;
};
