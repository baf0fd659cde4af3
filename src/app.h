// The application object: settings, measurement hub, panel indicator and menu.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <vector>

#include "panel_label.h"
#include "popup_window.h"

class Settings;
class SystemInfo;

class App {
public:
    using LabelSegment = ::LabelSegment;

    // Record attached to each page entry of the menu.
    struct TabData {
        App* app;
        int tab;
    };

    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void run();
    void updateLabel();
    void renderLabelIcon();
    std::vector<LabelSegment> buildSegments() const;

    // Test seams: one fast refresh as the timer runs it (readings, label,
    // visible page), and the popup.
    void fastTick();
    PopupWindow& popup() { return *popup_; }

    // Where the label images go: see chooseImageDir().
    const std::string& imageDir() const { return image_dir_; }
    static std::string chooseImageDir();

private:
    void setupIndicator();
    void buildMenu();

    static void onShowTab(GtkMenuItem* item, gpointer data);
    static void onShowSettings(GtkMenuItem* item, gpointer data);
    static void onQuit(GtkMenuItem* item, gpointer data);
    static void onMenuShow(GtkWidget* menu, gpointer data);

    std::unique_ptr<SystemInfo> system_info_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<PopupWindow> popup_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::string image_dir_;
    std::string icon_path_;
    std::unique_ptr<PanelLabel> label_;
};
