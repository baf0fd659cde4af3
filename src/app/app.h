// The application object: wires the settings, the measurement hub, the
// panel items, the host detection and the popup together; owns the menu and
// decides between light and dark.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/portal_color_scheme.h"
#include "panel/label_segments.h"
#include "panel/panel_host.h"
#include "panel/panel_items.h"
#include "panel/panel_label.h"
#include "panel/tray_icons.h"
#include "popup/popup_window.h"
#include "popup/theme.h"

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

    // The name the running instance owns on the session bus, where a second
    // start asks it to show its popup.
    static constexpr const char* kBusName = "io.github.trevanto.Trevanto";
    static constexpr const char* kBusPath = "/io/github/trevanto/Trevanto";
    // From a second start: asks the running instance, blocking for at most a
    // few seconds (the instance may still be starting); false when nobody
    // answered.
    static bool askRunningToShowPopup();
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
    bool dark() const { return dark_; }

    // The toolkit's own preference: the prefer-dark flag, or a theme name
    // holding "dark" in any letter case.
    static bool toolkitPrefersDark(bool prefer_dark_flag, const std::string& theme_name);

    // Test seams: one fast refresh as the timer runs it (readings, label,
    // visible page), and the popup.
    // redraw_label draws the label even when its readings did not change.
    void fastTick(bool redraw_label = false);
    PopupWindow& popup() { return *popup_; }

    // Where the label images go: see chooseImageDir().
    const std::string& imageDir() const { return image_dir_; }
    static std::string chooseImageDir();

    // The popup page a click on the item of this reading opens: the GPU
    // page for the GPU reading, the CPU page for the others.
    static int pageForReading(MenuBarItemType kind);
    // Where a click the host reported at (x, y) happened: that point when it
    // lies on a monitor near the pointer, else the pointer (hosts that send
    // a constant or item-relative point).
    static void clickPoint(int& x, int& y);

private:
    void applyMode(bool dark);
    // An asynchronous portal answer after start-up.
    void onPortalAnswer(std::optional<bool> answer);
    static bool toolkitFallback();
    void onThemeIdle();
    void buildMenu();
    // The bus name and the object a second start calls.
    void ownBusName();
    void onBusAcquired(GDBusConnection* bus, const gchar* name);
    void onMethodCall(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);
    // Opens Settings again after a restart for a new language.
    void onReopenSettings();

    static void onShowTab(GtkMenuItem* item, gpointer data);
    void onShowSettings(GtkMenuItem* item);
    static void onQuit(GtkMenuItem* item, gpointer data);
    void onMenuShow(GtkWidget* menu);
    // Clicks on a panel item.
    void onItemActivate(MenuBarItemType kind, int x, int y);
    void onItemSecondaryActivate(int x, int y);
    void onItemContextMenu(int x, int y);
    // Without a StatusNotifier watcher the readings go to the XEmbed tray
    // as tiles; with one the tray icons go. True while a tray shows them.
    bool showInTray(const std::vector<LabelSegment>& segments);
    void onTrayActivate(MenuBarItemType kind, int x, int y);

    std::unique_ptr<SystemInfo> system_info_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<PopupWindow> popup_;
    GtkWidget* menu_ = nullptr;
    std::string image_dir_;
    std::unique_ptr<PanelLabel> label_;
    std::unique_ptr<PanelItems> items_;
    std::unique_ptr<TrayIcons> tray_;  // while there is no watcher
    std::vector<const LabelSegment*> tray_segments_;
    std::vector<TrayIcons::Tile> tray_tiles_;

    GtkCssProvider* css_provider_ = nullptr;
    bool dark_ = false;
    std::optional<bool> last_portal_answer_;  // the desktop's last word on dark, if it ever spoke
    bool started_ = false;                    // construction done: portal reads are asynchronous
    bool measured_ = false;                   // the hub's first fast refresh is done
    guint theme_idle_ = 0;
    std::unique_ptr<PortalColorScheme> portal_;
    std::string theme_trace_;  // test seam: one line per applied mode
    std::unique_ptr<PanelHost> host_;
    guint bus_name_id_ = 0;
    guint bus_object_id_ = 0;
    GDBusConnection* bus_ = nullptr;  // where the object is registered
    guint reopen_idle_ = 0;
    int reopen_x_ = 0;
    int reopen_y_ = 0;
};
