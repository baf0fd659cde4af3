// The readings as icons of an XEmbed system tray, for panels without a
// StatusNotifier watcher (trayer, tint2, i3bar, Budgie's and Cinnamon's own
// trays): one square tile per reading, drawn at the size the tray gives.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "panel/label_segments.h"
#include "panel/panel_label.h"

class TrayIcons {
public:
    // One icon: its reading (null for the program icon, shown when no
    // reading is on) and the tooltip that says it in words.
    struct Tile {
        const LabelSegment* segment = nullptr;
        std::string tooltip;
    };
    // A primary click on the icon of a reading of this kind (the program
    // icon's comes as CpuPercent), with the icon's centre on the screen.
    using ActivateFn = std::function<void(MenuBarItemType kind, int x, int y)>;

    // The tiles are drawn through label; menu is what a secondary click
    // pops up (it stays the caller's).
    TrayIcons(PanelLabel& label, GtkWidget* menu, ActivateFn on_activate);
    ~TrayIcons();
    TrayIcons(const TrayIcons&) = delete;
    TrayIcons& operator=(const TrayIcons&) = delete;

    // One icon per tile, in this order. An icon is drawn again only when
    // its image changed; a different list of readings makes the icons anew
    // in the new order, as trays place icons in the order they dock. A tray
    // that turns out to put each new icon before the others (trayer) gets
    // them docked again the other way round, once.
    void show(const std::vector<Tile>& tiles, const std::vector<CoreUsage>& cores);
    // Takes every icon out of the tray. Which way the tray orders icons is
    // kept for the next ones.
    void clear();
    size_t size() const { return icons_.size(); }
    // True while a tray holds any of the icons.
    bool inTray() const;

    // The name of the icon in position (0-based) showing a reading
    // ("trevanto-1-cpuPercent"), by which trays and tests tell the icons
    // apart and trays that sort by name keep the order; the program icon is
    // "trevanto-program".
    static std::string iconName(size_t position, const LabelSegment* segment);

private:
    struct Icon {
        GtkStatusIcon* icon = nullptr;
        bool program = false;  // the program icon, not a reading
        LabelSegment segment;  // as last shown, to draw again at a new size
        std::string key;       // the drawing inputs of the image shown
        std::string tooltip;
        int size = 0;                      // as the tray gives it; 0 before it docks
        bool embedded = false;             // has been in a tray
        std::vector<unsigned char> shown;  // the pixels shown, to send only a changed image
    };

    Icon* find(GtkStatusIcon* icon);
    // Makes the tray icons of icons_, in the order the tray needs.
    void dock();
    void undock();
    void draw(Icon& icon);
    gboolean onSizeChanged(GtkStatusIcon* icon, gint size);
    void onEmbedded(GtkStatusIcon* icon, GParamSpec* pspec);
    void onRedockIdle();
    void onDrawIdle();
    void onOrderCheck();
    void onActivate(GtkStatusIcon* icon);
    void onPopupMenu(GtkStatusIcon* icon, guint button, guint activate_time);

    PanelLabel& label_;
    GtkWidget* menu_;
    ActivateFn on_activate_;
    std::vector<std::unique_ptr<Icon>> icons_;
    std::vector<CoreUsage> cores_;  // the last shown, for drawing again at a new size
    std::string scratch_key_;
    bool reversed_ = false;       // docked last reading first
    bool order_checked_ = false;  // the tray's order was seen once
    guint order_check_ = 0;
    static constexpr int kOrderTries = 20;  // looks again, 0.5 s apart
    int order_tries_ = 0;
    guint draw_idle_ = 0;
    guint redock_idle_ = 0;
};
