#include "panel/panel_items.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

#include "measure/tick_stats.h"
#include "platform/callback.h"

PanelItems::PanelItems(const std::string& image_dir, PanelLabel& label, std::function<void()> redraw)
    : image_dir_(image_dir), label_(label), redraw_(std::move(redraw)) {
    indicator_ = app_indicator_new("tre-vanto", "trevanto", APP_INDICATOR_CATEGORY_SYSTEM_SERVICES);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_label(indicator_, "", "");
    app_indicator_set_icon_theme_path(indicator_, image_dir_.c_str());
    // Hosts that sort their items by title keep the tiles in order.
    app_indicator_set_title(indicator_, "Trevanto");
    sent_icons_.assign(1, "trevanto");
}

PanelItems::~PanelItems() {
    stop();
    for (AppIndicator* tile : tiles_) g_object_unref(tile);
    tiles_.clear();
    if (indicator_) g_object_unref(indicator_);
    indicator_ = nullptr;
}

void PanelItems::stop() {
    if (workarea_idle_) g_source_remove(workarea_idle_);
    if (tile_idle_) g_source_remove(tile_idle_);
    workarea_idle_ = tile_idle_ = 0;
    for (AppIndicator* tile : tiles_) g_signal_handlers_disconnect_by_data(tile, this);
    if (GdkWindow* root = gdk_get_default_root_window())
        gdk_window_remove_filter(root, callback::fn<&PanelItems::onRootEvent>, this);
}

void PanelItems::setMenu(GtkWidget* menu) {
    menu_ = menu;
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

std::vector<std::string> PanelItems::itemPaths() const {
    std::vector<std::string> paths;
    if (indicator_) paths.push_back(itemObjectPath(app_indicator_get_id(indicator_)));
    for (AppIndicator* tile : tiles_) paths.push_back(itemObjectPath(app_indicator_get_id(tile)));
    return paths;
}

AppIndicator* PanelItems::tileIndicator(size_t slot) {
    if (slot == 0) return indicator_;
    while (tiles_.size() < slot) {
        // Hosts list items in the order they registered: make the next
        // item only once the one before it has reached the host.
        AppIndicator* last = tiles_.empty() ? indicator_ : tiles_.back();
        gboolean connected = FALSE;
        g_object_get(last, "connected", &connected, nullptr);
        if (!connected) return nullptr;
        tiles_.push_back(makeTile(tiles_.size() + 2, ""));
        tile_active_.push_back(false);
        sent_icons_.push_back("trevanto");
    }
    if (!tile_active_[slot - 1]) {
        app_indicator_set_status(tiles_[slot - 1], APP_INDICATOR_STATUS_ACTIVE);
        tile_active_[slot - 1] = true;
    }
    return tiles_[slot - 1];
}

AppIndicator* PanelItems::makeTile(size_t n, const std::string& suffix) {
    const std::string id = "tre-vanto-" + std::to_string(n) + suffix;
    AppIndicator* tile = app_indicator_new(id.c_str(), "trevanto", APP_INDICATOR_CATEGORY_SYSTEM_SERVICES);
    app_indicator_set_icon_theme_path(tile, image_dir_.c_str());
    app_indicator_set_title(tile, ("Trevanto " + std::to_string(n)).c_str());
    app_indicator_set_menu(tile, GTK_MENU(menu_));
    callback::connect<&PanelItems::onTileConnection>(tile, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, this);
    // A tile made before the library has its bus connection sometimes never
    // registers: see that the watcher lists it.
    if (host_) host_->checkItemsSoon();
    return tile;
}

void PanelItems::onTileConnection(AppIndicator*, gboolean connected) {
    // The next tile may be made now.
    // Xfce's tray loses items that arrive while it still sets up the one
    // before: leave it a moment.
    if (connected && style_ == PanelStyle::Tiles && !tile_idle_)
        tile_idle_ = g_timeout_add(250, callback::once<&PanelItems::onTileIdle>, this);
}

void PanelItems::onTileIdle() {
    tile_idle_ = 0;
    redraw_();
}

void PanelItems::dropTiles() {
    if (tile_idle_) g_source_remove(tile_idle_);
    tile_idle_ = 0;
    for (AppIndicator* tile : tiles_) {
        g_signal_handlers_disconnect_by_data(tile, this);
        g_object_unref(tile);
    }
    tiles_.clear();
    tile_active_.clear();
    sent_icons_.resize(1);
}

void PanelItems::hideTilesFrom(size_t slot) {
    // Items cannot leave a host while our bus connection stays; a passive
    // item is hidden by every host.
    for (size_t i = std::max<size_t>(slot, 1); i <= tiles_.size(); ++i) {
        if (!tile_active_[i - 1]) continue;
        app_indicator_set_status(tiles_[i - 1], APP_INDICATOR_STATUS_PASSIVE);
        tile_active_[i - 1] = false;
    }
}

void PanelItems::registerItemAgain(const std::string& path) {
    // Setting the menu makes the item register with the watcher again, and
    // leave the tray icon it fell back on when that worked.
    auto again = [&](AppIndicator* item) {
        if (!menu_ || itemObjectPath(app_indicator_get_id(item)) != path) return;
        // The item drops its reference to the old menu before it takes the
        // new one: when both are ours and its reference is the only one, the
        // menu would be gone in between.
        g_object_ref(menu_);
        app_indicator_set_menu(item, GTK_MENU(menu_));
        g_object_unref(menu_);
    };
    if (indicator_) again(indicator_);
    for (size_t i = 0; i < tiles_.size(); ++i) {
        AppIndicator* tile = tiles_[i];
        if (itemObjectPath(app_indicator_get_id(tile)) != path) continue;
        gboolean connected = FALSE;
        g_object_get(tile, "connected", &connected, nullptr);
        if (connected) {
            again(tile);
            continue;
        }
        // The library lost its way to the watcher for this item and will not
        // find it again: make the tile anew. Tiles are made one after the
        // other, so this is the last one and the order stays. The new one
        // gets a path of its own, as the old one may keep its path.
        app_indicator_set_status(tile, APP_INDICATOR_STATUS_PASSIVE);
        g_signal_handlers_disconnect_by_data(tile, this);
        g_object_unref(tile);
        tiles_[i] = makeTile(i + 2, "-" + std::to_string(++tile_remakes_));
        tile_active_[i] = false;
        sent_icons_[i + 1] = "trevanto";
        if (!tile_idle_) tile_idle_ = g_timeout_add(250, callback::once<&PanelItems::onTileIdle>, this);
    }
}

void PanelItems::showIcon(size_t slot, const std::string& icon, const std::string& desc) {
    AppIndicator* target = tileIndicator(slot);
    if (!target) return;
    // The description changes only with the image, so the name alone tells.
    if (sent_icons_[slot] == icon) return;
    app_indicator_set_icon_full(target, icon.c_str(), desc.c_str());
    sent_icons_[slot] = icon;
    tickstats::changed();
}

void PanelItems::showText(const std::string& text, const std::string& guide) {
    if (text == sent_text_ && guide == sent_guide_) return;
    app_indicator_set_label(indicator_, text.c_str(), guide.c_str());
    sent_text_ = text;
    sent_guide_ = guide;
    tickstats::changed();
}

std::string PanelItems::iconRef(const std::string& path, HostKind host) const {
    // Named by path, the host loads the file whole and need not search the
    // theme path; otherwise the file's name resolves through the theme path.
    if (hostTakesIconPath(host)) return path;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    return name;
}

void PanelItems::followWorkArea() {
    // The window manager may set the work area after we start, and panels
    // change size: read the height again whenever the root window's work
    // area changes.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return;
    workarea_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, callback::fn<&PanelItems::onRootEvent>, this);
}

GdkFilterReturn PanelItems::onRootEvent(GdkXEvent* xevent, GdkEvent*) {
    const XEvent* ev = static_cast<const XEvent*>(xevent);
    if (ev->type == PropertyNotify && ev->xproperty.atom == workarea_atom_ && !workarea_idle_)
        workarea_idle_ = g_idle_add(callback::once<&PanelItems::onWorkAreaIdle>, this);
    return GDK_FILTER_CONTINUE;
}

void PanelItems::onWorkAreaIdle() {
    workarea_idle_ = 0;
    if (image_height_fixed_) return;
    const int before = label_.panelHeight();
    label_.setPanelHeight(0);
    if (label_.panelHeight() != before) redraw_();
}

void PanelItems::show(PanelStyle style, HostKind host, const std::vector<LabelSegment>& segments,
                      const std::vector<CoreUsage>& cores) {
    if (style != style_) {
        // Tiles shown again (a host that came back, or the setting) are made
        // anew in order: items that were kept re-register with a new host
        // all at once, in any order.
        if (style == PanelStyle::Tiles) dropTiles();
        style_ = style;
        label_.forgetShown();
    }
    if (segments.empty()) {
        hideTilesFrom(1);
        showText("Trevanto", "");
        return;
    }
    // A failed write keeps the previous icon rather than naming a file that
    // was not written.
    switch (style_) {
        case PanelStyle::Image: {
            hideTilesFrom(1);
            showText("", "");
            // Waybar scales an image to its icon size: draw it that high.
            // Its tray's default blue would swallow the blue prefixes, so
            // the image brings its own dark backing there.
            label_.setBacking(host == HostKind::Waybar);
            if (host == HostKind::Waybar) {
                label_.setPanelHeight(hostIconCell(host, 0));
                image_height_fixed_ = true;
            } else if (image_height_fixed_) {
                label_.setPanelHeight(0);
                image_height_fixed_ = false;
            }
            std::string name = label_.renderIfChanged(segments, cores);
            // The two alternating names go by path only to hosts that read
            // a path again; the others get the name through the theme path.
            if (!name.empty())
                showIcon(0, hostRereadsIconPath(host) ? iconRef(image_dir_ + "/" + name + ".png", host) : name,
                         "Trevanto");
            break;
        }
        case PanelStyle::Text: {
            hideTilesFrom(1);
            std::string icon = label_.programIcon(hostIconCell(host, label_.panelHeight()));
            if (!icon.empty()) showIcon(0, iconRef(icon, host), "Trevanto");
            LabelText text = text_label_.compose(segments, cores);
            showText(text.text, text.guide);
            break;
        }
        case PanelStyle::Tiles: {
            showText("", "");
            const int cell = hostIconCell(host, label_.panelHeight());
            firstOfEachKind(segments, tile_segments_);
            const size_t n = tile_segments_.size();
            // Xfce puts each new item before the ones it knows: there the
            // first reading goes to the item made last.
            const bool reversed = hostListsNewestFirst(host);
            for (size_t i = 0; i < n; ++i) {
                const size_t slot = reversed ? n - 1 - i : i;
                // A tile whose item cannot be made yet gets no image file:
                // none is written that is not shown.
                if (!tileIndicator(slot)) continue;
                const LabelSegment& seg = *tile_segments_[i];
                std::string path = label_.renderTile(slot, seg, cores, cell);
                // Screen readers read each tile's reading.
                std::string desc = seg.value == kBarsMarker ? std::string("CPU bars")
                                   : seg.label.empty()      ? seg.value
                                                            : seg.label + " " + seg.value;
                if (!path.empty()) showIcon(slot, iconRef(path, host), desc);
            }
            hideTilesFrom(n);
            break;
        }
    }
}
