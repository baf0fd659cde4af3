// The program's StatusNotifier items in the panel: the main item (slot 0)
// and the tiles after it, their registration with the watcher, the menu
// they share, and how a drawing of the readings is shown in each panel
// style. Also follows the X11 work area, so that the label is drawn again
// when the panel changes height.
#pragma once

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel/label_segments.h"
#include "panel/panel_host.h"
#include "panel/panel_label.h"
#include "panel/status_notifier_item.h"
#include "panel/text_label.h"
#include "platform/pending_call.h"

// One reading in words, translated, for tooltips and titles: "CPU 37 %",
// "Memory 1.4 GiB of 23 GiB used".
std::string readingInWords(const LabelSegment& seg, const std::vector<CoreUsage>& cores);
// The short name of a reading's kind ("CPU", "Memory"), translated.
std::string readingName(const LabelSegment& seg);

class PanelItems {
public:
    // One drawn reading as the panel shows it, in settings order.
    struct ShownImage {
        StatusNotifierItem::Pixmap pixmap;
        std::string tooltip;  // the reading in words
        MenuBarItemType kind = MenuBarItemType::CpuPercent;
    };

    // Makes and exports the main item. IconThemePath names image_dir; the
    // images are drawn by label; redraw draws the readings again (after a
    // tile was made, or the panel height changed).
    PanelItems(const std::string& image_dir, PanelLabel& label, std::function<void()> redraw);
    // The items leave the bus: a new App in this process exports the same
    // paths.
    ~PanelItems();
    PanelItems(const PanelItems&) = delete;
    PanelItems& operator=(const PanelItems&) = delete;

    // Exports menu over dbusmenu as the menu of every item.
    void setMenu(GtkWidget* menu);
    // The host to ask for an item check after new tiles; null when gone.
    void setHost(PanelHost* host) { host_ = host; }

    // Reads the panel height again whenever the root window's work area
    // changes (X11 only).
    void followWorkArea();
    // Removes every callback into this object: timers, the work-area filter
    // and registrations in flight. The items stay exported.
    void stop();

    // Shows the readings in the style for the host. Each property is sent
    // only when it differs from what the host was last given.
    void show(PanelStyle style, HostKind host, const std::vector<LabelSegment>& segments,
              const std::vector<CoreUsage>& cores);

    // A watcher appeared (every item registers with it, in slot order, once
    // a drawing named the host) or left (the items stay exported and
    // unregistered).
    void watcherChanged(bool present);
    bool watcherPresent() const { return watcher_present_; }
    // Runs after watcherChanged, for what shows the readings without a
    // watcher.
    std::function<void(bool present)> on_watcher_change;
    // The readings last drawn, for a tray without a watcher: in the tiles
    // style one per tile in settings order; otherwise the main item's image
    // with every reading in words (its pixmap is empty where the wide image
    // went by file).
    std::vector<ShownImage> shownImages() const;

    // The bus paths of the active items, main item first.
    std::vector<std::string> itemPaths() const;
    // Registers the item with this path again; a tile the watcher keeps
    // leaving out is replaced by one under a new path.
    void registerItemAgain(const std::string& path);

    // Clicks the host forwards: the reading of the item (the first one for
    // the main item outside the tiles style) and the point as sent.
    std::function<void(MenuBarItemType kind, int x, int y)> on_activate;
    std::function<void(int x, int y)> on_secondary_activate;
    std::function<void(int x, int y)> on_context_menu;

    static constexpr const char* kMenuPath = "/MenuBar";

private:
    StatusNotifierItem* tileItem(size_t slot);
    std::unique_ptr<StatusNotifierItem> makeItem(const std::string& path, const std::string& id);
    void hideTilesFrom(size_t slot);
    // True when the image changed (and NewIcon went out).
    bool showIcon(size_t slot, cairo_surface_t* surface, const std::string& desc);
    // The label on the item in slot; every other item's label is cleared.
    void showText(size_t slot, const std::string& text, const std::string& guide);
    // icon_sent: a NewIcon for this item went out with this drawing.
    void showWords(size_t slot, HostKind host, const std::string& title, const std::string& words,
                   bool icon_sent = false);
    size_t slotOf(const StatusNotifierItem* item) const;

    void enqueueRegistration(const std::string& path);
    void pumpRegistrations();
    void onRegistered(GVariant* reply);
    void onRegisterPause();

    GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* event);
    void onWorkAreaIdle();

    std::string image_dir_;
    PanelLabel& label_;
    std::function<void()> redraw_;
    PanelHost* host_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    DbusmenuServer* menu_server_ = nullptr;
    std::vector<std::unique_ptr<StatusNotifierItem>> items_;  // slot 0 is the main item
    std::vector<MenuBarItemType> slot_kinds_;                 // per slot, the reading shown there
    PanelStyle style_ = PanelStyle::Image;
    // The host of the last drawing. Items register only once it is known,
    // so that the host's first look finds the properties it needs.
    HostKind shown_host_ = HostKind::Unknown;
    bool host_known_ = false;
    TextLabel text_label_;
    std::vector<const LabelSegment*> tile_segments_;  // this drawing's, one per kind
    std::vector<std::string> tile_keys_;              // per slot, what its last tile was drawn from
    std::string tile_key_;                            // this drawing's, reused
    std::vector<size_t> reading_slots_;               // per shown reading in settings order, its slot
    std::vector<size_t> tile_places_;                 // per tile in settings order, its place in the host
    unsigned tile_remakes_ = 0;                       // tiles made anew, for fresh paths and ids
    std::map<std::string, int> reregistered_;         // per path, registrations sent again
    bool watcher_present_ = false;
    std::vector<std::string> register_queue_;
    std::string registering_;  // the path whose registration is in flight
    PendingCall register_;
    guint register_pause_ = 0;
    int program_icon_size_ = 0;
    bool image_height_fixed_ = false;  // the image is as high as the host's icons
    unsigned long workarea_atom_ = 0;
    guint workarea_idle_ = 0;
};
