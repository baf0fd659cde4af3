// The program's StatusNotifier items in the panel: the main item (slot 0)
// and the tiles after it, what each was last sent, and how a drawing of the
// readings is shown in each panel style. Also follows the X11 work area, so
// that the label is drawn again when the panel changes height.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <vector>

#include "panel/label_segments.h"
#include "panel/panel_host.h"
#include "panel/panel_label.h"
#include "panel/text_label.h"

class PanelItems {
public:
    // Makes the main item. Its images go to image_dir and are drawn by
    // label; redraw draws the readings again (after a tile reached the host,
    // or the panel height changed).
    PanelItems(const std::string& image_dir, PanelLabel& label, std::function<void()> redraw);
    // The items leave the bus: a new App in this process registers the same
    // ids.
    ~PanelItems();
    PanelItems(const PanelItems&) = delete;
    PanelItems& operator=(const PanelItems&) = delete;

    // The menu of every item; the main item takes it now, tiles when made.
    void setMenu(GtkWidget* menu);
    // The host to tell of new tiles; null when there is none (any more).
    void setHost(PanelHost* host) { host_ = host; }

    // Reads the panel height again whenever the root window's work area
    // changes (X11 only).
    void followWorkArea();
    // Removes every callback into this object: timers, the work-area filter
    // and the tiles' signals. The items stay.
    void stop();

    // Shows the readings in the style for the host. Each property is sent
    // only when it differs from what the host was last given.
    void show(PanelStyle style, HostKind host, const std::vector<LabelSegment>& segments,
              const std::vector<CoreUsage>& cores);

    // The bus paths of the items, main item first.
    std::vector<std::string> itemPaths() const;
    // Has the item with this bus path register with the watcher again.
    void registerItemAgain(const std::string& path);

private:
    void showIcon(size_t slot, const std::string& icon, const std::string& desc);
    void showText(const std::string& text, const std::string& guide);
    AppIndicator* tileIndicator(size_t slot);
    // A new tile item, the n-th item; suffix makes its id new.
    AppIndicator* makeTile(size_t n, const std::string& suffix);
    void hideTilesFrom(size_t slot);
    // Lets go of every tile item, so the next drawing makes them again one
    // after the other.
    void dropTiles();
    std::string iconRef(const std::string& path, HostKind host) const;

    void onTileConnection(AppIndicator* tile, gboolean connected);
    void onTileIdle();
    GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* event);
    void onWorkAreaIdle();

    std::string image_dir_;
    PanelLabel& label_;
    std::function<void()> redraw_;
    PanelHost* host_ = nullptr;
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;  // slot 0
    PanelStyle style_ = PanelStyle::Image;
    TextLabel text_label_;
    std::vector<AppIndicator*> tiles_;                // slot 1 on
    std::vector<const LabelSegment*> tile_segments_;  // this drawing's, one per kind
    std::vector<std::string> sent_icons_;             // per slot, as last sent
    std::vector<bool> tile_active_;                   // per tile, as last sent
    unsigned tile_remakes_ = 0;                       // tiles made anew, for fresh ids
    std::string sent_text_;
    std::string sent_guide_;
    guint tile_idle_ = 0;
    bool image_height_fixed_ = false;  // the image is as high as the host's icons
    unsigned long workarea_atom_ = 0;
    guint workarea_idle_ = 0;
};
