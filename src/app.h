// The application object: settings, measurement hub, panel indicator and menu.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <string>
#include <vector>

#include "panel_host.h"
#include "panel_label.h"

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

    // Where the label images go: see chooseImageDir().
    const std::string& imageDir() const { return image_dir_; }
    static std::string chooseImageDir();

private:
    void setupIndicator();
    void buildMenu();

    // The indicator side of the label: each property is sent only when it
    // differs from what the host was last given.
    void showIcon(size_t slot, const std::string& icon, const std::string& desc);
    void showText(const std::string& text, const std::string& guide);
    AppIndicator* tileIndicator(size_t slot);
    void hideTilesFrom(size_t slot);
    std::string iconRef(const std::string& path) const;
    void followWorkArea();
    static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    static gboolean onWorkAreaIdle(gpointer data);
    static void onTileConnection(AppIndicator* tile, gboolean connected, gpointer data);
    static gboolean onTileIdle(gpointer data);

    static void onShowTab(GtkMenuItem* item, gpointer data);
    static void onShowSettings(GtkMenuItem* item, gpointer data);
    static void onQuit(GtkMenuItem* item, gpointer data);

    std::unique_ptr<SystemInfo> system_info_;
    std::unique_ptr<Settings> settings_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::string image_dir_;
    std::string icon_path_;
    std::unique_ptr<PanelLabel> label_;

    std::unique_ptr<PanelHost> host_;
    PanelStyle style_ = PanelStyle::Image;
    TextLabel text_label_;
    std::vector<AppIndicator*> tiles_;      // slot 1 on; slot 0 is indicator_
    std::vector<std::string> sent_icons_;   // per slot, as last sent
    std::vector<bool> tile_active_;         // per tile, as last sent
    std::string sent_text_;
    std::string sent_guide_;
    guint workarea_idle_ = 0;
    guint tile_idle_ = 0;
    bool image_height_fixed_ = false;  // the image is as high as the host's icons
    unsigned long workarea_atom_ = 0;
};
