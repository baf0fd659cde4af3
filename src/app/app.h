// The application object: settings, measurement hub, panel indicator and menu.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/panel_host.h"
#include "panel/panel_label.h"
#include "popup/theme.h"
#include "popup/popup_window.h"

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

    // language, when given, is used instead of the stored one: after a failed
    // restart the program goes on in the language it was showing.
    explicit App(const std::string& language = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void run();
    void updateLabel();
    void renderLabelIcon();
    std::vector<LabelSegment> buildSegments() const;

    // Light or dark: the mode the theme setting asks for, the desktop's
    // preference (one blocking portal read, then the toolkit settings), the
    // palette in force, and applying it everywhere.
    bool resolveDark();
    bool systemPrefersDark();
    Palette palette() const { return Palette::for_theme(dark_); }
    void applyTheme();
    void queueApplyTheme();
    void watchSystemTheme();
    static void onPortalSettingChanged(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                                       const gchar* interface_name, const gchar* signal_name, GVariant* parameters,
                                       gpointer user_data);
    bool dark() const { return dark_; }

    // The desktop's answer in a portal "Read" reply "(v)" or a signal's value:
    // true for dark (1), false for light (2), nothing for any other number or
    // type. Nested variants are unwrapped.
    static std::optional<bool> colorSchemeIsDark(GVariant* value);
    // The toolkit's own preference: the prefer-dark flag, or a theme name
    // holding "dark" in any letter case.
    static bool toolkitPrefersDark(bool prefer_dark_flag, const std::string& theme_name);

    // Signals of a burst arriving within this window share one portal read.
    static constexpr guint kPortalCoalesceMs = 250;
    static constexpr gint64 kPortalBurstMaxMs = 1000;
    static constexpr int kPortalTimeoutMs = 500;
    // Test seams: one fast refresh as the timer runs it (readings, label,
    // visible page), and the popup.
    // redraw_label draws the label even when its readings did not change.
    void fastTick(bool redraw_label = false);
    PopupWindow& popup() { return *popup_; }

    // Where the label images go: see chooseImageDir().
    const std::string& imageDir() const { return image_dir_; }
    static std::string chooseImageDir();

private:
    struct PortalRead;

    void setupIndicator();
    void applyMode(bool dark);
    void schedulePortalRead();
    void startPortalRead();
    void cancelPortalRead();
    static bool toolkitFallback();
    static gboolean onThemeIdle(gpointer self);
    static gboolean onPortalCoalesced(gpointer self);
    static void onPortalReadDone(GObject* source, GAsyncResult* result, gpointer data);
    void buildMenu();

    // The indicator side of the label: each property is sent only when it
    // differs from what the host was last given.
    void showIcon(size_t slot, const std::string& icon, const std::string& desc);
    void showText(const std::string& text, const std::string& guide);
    AppIndicator* tileIndicator(size_t slot);
    // A new tile item, the n-th item; suffix makes its id new.
    AppIndicator* makeTile(size_t n, const std::string& suffix);
    void hideTilesFrom(size_t slot);
    // Has the item with this bus path register with the watcher again.
    void registerItemAgain(const std::string& path);
    // Lets go of every tile item, so the next drawing makes them again one
    // after the other.
    void dropTiles();
    std::string iconRef(const std::string& path) const;
    void followWorkArea();
    static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    static gboolean onWorkAreaIdle(gpointer data);
    static void onTileConnection(AppIndicator* tile, gboolean connected, gpointer data);
    static gboolean onTileIdle(gpointer data);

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
    std::unique_ptr<PanelLabel> label_;

    GtkCssProvider* css_provider_ = nullptr;
    bool dark_ = false;
    guint portal_sub_ = 0;
    GDBusConnection* bus_ = nullptr;  // kept for the portal reads after start-up
    bool started_ = false;            // construction done: portal reads are asynchronous
    guint theme_idle_ = 0;
    guint portal_coalesce_ = 0;
    gint64 burst_start_us_ = 0;
    PortalRead* portal_read_ = nullptr;  // the read in flight, if any
    std::string theme_trace_;           // test seam: one line per applied mode
    std::unique_ptr<PanelHost> host_;
    PanelStyle style_ = PanelStyle::Image;
    TextLabel text_label_;
    std::vector<AppIndicator*> tiles_;      // slot 1 on; slot 0 is indicator_
    std::vector<std::string> sent_icons_;   // per slot, as last sent
    std::vector<bool> tile_active_;         // per tile, as last sent
    unsigned tile_remakes_ = 0;             // tiles made anew, for fresh ids
    std::string sent_text_;
    std::string sent_guide_;
    guint workarea_idle_ = 0;
    guint tile_idle_ = 0;
    bool image_height_fixed_ = false;  // the image is as high as the host's icons
    unsigned long workarea_atom_ = 0;
};
