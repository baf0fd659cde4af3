#include "panel/panel_items.h"

#include <gdk/gdkx.h>
#include <libdbusmenu-gtk/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "config/l10n.h"
#include "measure/tick_stats.h"
#include "platform/callback.h"

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kMainPath = "/StatusNotifierItem";
constexpr const char* kMainId = "tre-vanto";
// Xfce's tray loses items that arrive while it still sets up the one
// before: each registration waits this long after the previous answer.
constexpr unsigned kRegisterPauseMs = 250;
// How long a watcher may take to answer a registration.
constexpr int kRegisterTimeoutMs = 3000;
// Registrations sent again for a tile that stays unlisted before it is
// replaced under a new path.
constexpr int kReregistrationsBeforeReplace = 3;

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// "1.4G" as "1.4 GiB": the label's one-letter units spelt out.
std::string bytesInWords(const std::string& s) {
    std::string t = trimmed(s);
    if (t.empty()) return t;
    const char unit = t.back();
    const char* word = unit == 'K'   ? " KiB"
                       : unit == 'M' ? " MiB"
                       : unit == 'G' ? " GiB"
                       : unit == 'T' ? " TiB"
                                     : nullptr;
    if (!word) return t;
    t.pop_back();
    return t + word;
}

// "37%" as "37 %".
std::string percentInWords(const std::string& s) {
    std::string t = trimmed(s);
    if (!t.empty() && t.back() == '%') t.insert(t.size() - 1, " ");
    return t;
}

// The two amounts of "↑A ↓B".
std::pair<std::string, std::string> arrowedAmounts(const std::string& value) {
    const std::string up = "\u2191", down = "\u2193";
    const size_t u = value.find(up), d = value.find(down);
    if (u == std::string::npos || d == std::string::npos || d < u) return {trimmed(value), ""};
    return {trimmed(value.substr(u + up.size(), d - u - up.size())), trimmed(value.substr(d + down.size()))};
}

// The translated text of key with its first and second "%s" replaced.
std::string fill(const char* key, const std::string& a, const std::string& b = {}) {
    std::string text = L10n::tr(key);
    size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, a);
        at = text.find("%s", at + a.size());
        if (at != std::string::npos) text.replace(at, 2, b);
    }
    return text;
}

std::string markupEscaped(const std::string& s) {
    gchar* e = g_markup_escape_text(s.c_str(), -1);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

// The description screen readers read for a tile (and the tests sort by).
std::string accessibleDesc(const LabelSegment& seg) {
    if (seg.value == kBarsMarker) return "CPU bars";
    return seg.label.empty() ? seg.value : seg.label + " " + seg.value;
}

// LXQt shows only an item's title on hover, gtk-sni-tray one line.
bool hostShowsTitleOnly(HostKind host) { return host == HostKind::Lxqt || host == HostKind::SniTray; }

StatusNotifierItem::Pixmap pixmapOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    return pixmapFromArgb32(cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
                            cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface));
}

}  // namespace

std::string readingName(const LabelSegment& seg) {
    // The settings page's name of the reading, without the " %" it gives
    // CPU and GPU load.
    std::string name = itemTypeDisplayName(seg.kind);
    const std::string percent = " %";
    if (name.size() > percent.size() && name.compare(name.size() - percent.size(), percent.size(), percent) == 0)
        name.resize(name.size() - percent.size());
    return name;
}

std::string readingInWords(const LabelSegment& seg, const std::vector<CoreUsage>& cores) {
    switch (seg.kind) {
        case MenuBarItemType::CpuPercent:
            return "CPU " + percentInWords(seg.value);
        case MenuBarItemType::CpuBars: {
            std::string list;
            char buf[16];
            for (const CoreUsage& c : cores) {
                std::snprintf(buf, sizeof buf, "%d %%", static_cast<int>(std::lround(c.usage)));
                if (!list.empty()) list += ", ";
                list += buf;
            }
            return fill("tip.cores", list);
        }
        case MenuBarItemType::Temperature:
            return fill("tip.temperature", trimmed(seg.value));
        case MenuBarItemType::GpuPercent:
            return "GPU " + percentInWords(seg.value);
        case MenuBarItemType::NetworkSpeed: {
            auto [up, down] = arrowedAmounts(seg.value);
            return fill("tip.network", up, down);
        }
        case MenuBarItemType::MemoryFree: {
            const size_t slash = seg.value.find('/');
            if (slash == std::string::npos) return fill("tip.memory", bytesInWords(seg.value), "?");
            return fill("tip.memory", bytesInWords(seg.value.substr(0, slash)),
                        bytesInWords(seg.value.substr(slash + 1)));
        }
        case MenuBarItemType::SwapUsed:
            return fill("tip.swap", bytesInWords(seg.value));
        case MenuBarItemType::DiskSpeed: {
            auto [written, read] = arrowedAmounts(seg.value);
            return fill("tip.disk", written, read);
        }
    }
    return trimmed(seg.label + " " + seg.value);
}

PanelItems::PanelItems(const std::string& image_dir, PanelLabel& label, std::function<void()> redraw)
    : image_dir_(image_dir), label_(label), redraw_(std::move(redraw)) {
    // The process's one session connection, which the dbusmenu server shares;
    // made once at start-up. Without a bus the items only keep their values.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    items_.push_back(makeItem(kMainPath, kMainId));
    slot_kinds_.push_back(MenuBarItemType::CpuPercent);
}

PanelItems::~PanelItems() {
    stop();
    items_.clear();
    if (menu_server_) g_object_unref(menu_server_);
    if (bus_) g_object_unref(bus_);
}

void PanelItems::stop() {
    if (workarea_idle_) g_source_remove(workarea_idle_);
    if (register_pause_) g_source_remove(register_pause_);
    workarea_idle_ = register_pause_ = 0;
    register_.cancel();
    register_queue_.clear();
    watcher_present_ = false;
    if (GdkWindow* root = gdk_get_default_root_window())
        gdk_window_remove_filter(root, callback::fn<&PanelItems::onRootEvent>, this);
}

std::unique_ptr<StatusNotifierItem> PanelItems::makeItem(const std::string& path, const std::string& id) {
    auto item = std::make_unique<StatusNotifierItem>(bus_, path, id, kMenuPath);
    item->setIconThemePath(image_dir_);
    item->setLabelOptional(hostLabelReplacesIcon(shown_host_));
    StatusNotifierItem* raw = item.get();
    item->on_activate = [this, raw](int x, int y) {
        const size_t slot = slotOf(raw);
        const MenuBarItemType kind =
            style_ == PanelStyle::Tiles && slot < slot_kinds_.size() ? slot_kinds_[slot] : MenuBarItemType::CpuPercent;
        if (on_activate) on_activate(kind, x, y);
    };
    item->on_secondary_activate = [this](int x, int y) {
        if (on_secondary_activate) on_secondary_activate(x, y);
    };
    item->on_context_menu = [this](int x, int y) {
        if (on_context_menu) on_context_menu(x, y);
    };
    return item;
}

size_t PanelItems::slotOf(const StatusNotifierItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return i;
    return 0;
}

void PanelItems::setMenu(GtkWidget* menu) {
    if (menu_server_ || !menu) return;
    // One server for every item: each item's Menu names it.
    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu);
    if (root) {
        dbusmenu_server_set_root(menu_server_, root);
        g_object_unref(root);
    }
}

std::vector<std::string> PanelItems::itemPaths() const {
    std::vector<std::string> paths;
    for (const auto& item : items_)
        if (item->exported()) paths.push_back(item->path());
    return paths;
}

void PanelItems::watcherChanged(bool present) {
    watcher_present_ = present;
    register_.cancel();
    if (register_pause_) g_source_remove(register_pause_);
    register_pause_ = 0;
    register_queue_.clear();
    reregistered_.clear();
    if (present) {
        // In slot order: hosts that keep registration order show the slots so.
        for (const auto& item : items_)
            if (item->exported()) register_queue_.push_back(item->path());
        pumpRegistrations();
    }
    if (on_watcher_change) on_watcher_change(present);
}

void PanelItems::enqueueRegistration(const std::string& path) {
    if (!watcher_present_) return;
    // On its way already: the watcher's list may not show it yet.
    if (path == registering_ && register_.active()) return;
    if (std::find(register_queue_.begin(), register_queue_.end(), path) != register_queue_.end()) return;
    register_queue_.push_back(path);
    pumpRegistrations();
}

void PanelItems::pumpRegistrations() {
    if (!bus_ || !host_known_ || !watcher_present_ || register_queue_.empty() || register_.active() || register_pause_)
        return;
    const std::string path = register_queue_.front();
    register_queue_.erase(register_queue_.begin());
    registering_ = path;
    // By object path alone: most hosts refuse or hide "NAME/PATH".
    auto call = register_.start(this);
    g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kRegisterTimeoutMs, call.cancellable, PendingCall::reply<&PanelItems::onRegistered>,
                           call.data);
}

void PanelItems::onRegistered(GVariant*) {
    // An error or no answer is the watcher's business: the item check asks
    // it again later. Either way the next one waits a moment.
    if (register_queue_.empty()) return;
    register_pause_ = g_timeout_add(kRegisterPauseMs, callback::once<&PanelItems::onRegisterPause>, this);
}

void PanelItems::onRegisterPause() {
    register_pause_ = 0;
    pumpRegistrations();
}

void PanelItems::registerItemAgain(const std::string& path) {
    for (size_t slot = 0; slot < items_.size(); ++slot) {
        if (items_[slot]->path() != path) continue;
        const int tries = ++reregistered_[path];
        if (slot == 0 || tries <= kReregistrationsBeforeReplace) {
            enqueueRegistration(path);
            return;
        }
        // The watcher keeps leaving this tile out: a new path is a new item
        // to it. The new one takes over what the old one showed.
        const StatusNotifierItem& old = *items_[slot];
        ++tile_remakes_;
        const std::string n = std::to_string(slot + 1) + "-" + std::to_string(tile_remakes_);
        auto fresh = makeItem(std::string(kMainPath) + "/" + n, std::string(kMainId) + "-" + n);
        fresh->setIcon(old.pixmap(), "");
        fresh->setToolTip("Trevanto", old.toolTipText());
        fresh->setActive(old.active());
        items_[slot] = std::move(fresh);
        reregistered_.erase(path);
        enqueueRegistration(items_[slot]->path());
        redraw_();
        return;
    }
}

StatusNotifierItem* PanelItems::tileItem(size_t slot) {
    while (items_.size() <= slot) {
        const std::string n = std::to_string(items_.size() + 1);
        items_.push_back(makeItem(std::string(kMainPath) + "/" + n, std::string(kMainId) + "-" + n));
        slot_kinds_.push_back(MenuBarItemType::CpuPercent);
        enqueueRegistration(items_.back()->path());
        // See that the watcher lists the new one.
        if (host_) host_->checkItemsSoon();
    }
    StatusNotifierItem* item = items_[slot].get();
    if (item->setActive(true)) tickstats::changed();
    return item;
}

void PanelItems::hideTilesFrom(size_t slot) {
    // A passive item is hidden by every host; it stays registered, ready.
    for (size_t i = std::max<size_t>(slot, 1); i < items_.size(); ++i)
        if (items_[i]->setActive(false)) tickstats::changed();
}

bool PanelItems::showIcon(size_t slot, cairo_surface_t* surface, const std::string& desc) {
    if (!surface) return false;
    bool changed = false;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
        changed = tileItem(slot)->setIcon(pixmapOf(surface), desc);
        if (changed) tickstats::changed();
    }
    cairo_surface_destroy(surface);
    return changed;
}

void PanelItems::showText(size_t slot, const std::string& text, const std::string& guide) {
    for (size_t i = 0; i < items_.size(); ++i) {
        const bool changed = i == slot ? items_[i]->setLabel(text, guide) : items_[i]->setLabel("", "");
        if (changed) tickstats::changed();
    }
}

void PanelItems::showWords(size_t slot, HostKind host, const std::string& title, const std::string& words,
                           bool icon_sent) {
    StatusNotifierItem* item = tileItem(slot);
    bool changed = item->setToolTip("Trevanto", markupEscaped(words), !icon_sent);
    std::string t = title;
    if (hostShowsTitleOnly(host)) {
        t = words;
        std::replace(t.begin(), t.end(), '\n', ';');
    }
    changed = item->setTitle(t) || changed;
    if (changed) tickstats::changed();
}

std::vector<PanelItems::ShownImage> PanelItems::shownImages() const {
    std::vector<ShownImage> out;
    for (size_t slot : reading_slots_) {
        if (slot >= items_.size()) continue;
        const StatusNotifierItem& item = *items_[slot];
        out.push_back({item.pixmap(), item.toolTipText(), slot_kinds_[slot]});
    }
    return out;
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
    if (!host_known_ || host != shown_host_) {
        host_known_ = true;
        shown_host_ = host;
        for (const auto& item : items_) item->setLabelOptional(hostLabelReplacesIcon(host));
        pumpRegistrations();
    }
    if (style != style_) {
        style_ = style;
        label_.forgetShown();
        tile_keys_.clear();
    }
    reading_slots_.clear();
    if (segments.empty()) {
        hideTilesFrom(1);
        showText(0, "Trevanto", "");
        showWords(0, host, "Trevanto", "Trevanto");
        return;
    }
    bool main_icon_sent = false;  // a NewIcon of the main item went out
    switch (style_) {
        case PanelStyle::Image: {
            hideTilesFrom(1);
            program_icon_size_ = 0;
            showText(0, "", "");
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
            if (hostTakesWidePixmap(host)) {
                main_icon_sent = showIcon(0, label_.draw(segments, cores), "Trevanto");
                break;
            }
            // Elsewhere the wide image goes by file: one of two alternating
            // names, by path to hosts that read a path again, else through
            // the theme path. A failed write keeps the previous icon.
            const std::string name = label_.renderIfChanged(segments, cores);
            if (name.empty()) break;
            const std::string ref =
                hostRereadsIconPath(host) && hostTakesIconPath(host) ? image_dir_ + "/" + name + ".png" : name;
            main_icon_sent = tileItem(0)->setIconName(ref, "Trevanto");
            if (main_icon_sent) tickstats::changed();
            break;
        }
        case PanelStyle::Text: {
            // Where a label takes the place of the icon, the text goes on
            // the item after the icon's, which the host shows right of it.
            const size_t text_slot = hostLabelReplacesIcon(host) ? 1 : 0;
            hideTilesFrom(text_slot + 1);
            const int size = hostIconCell(host, label_.panelHeight());
            // The program icon changes only with the cell size.
            if (size != program_icon_size_) {
                main_icon_sent = showIcon(0, drawProgramIcon(size), "Trevanto");
                program_icon_size_ = size;
            }
            LabelText text = text_label_.compose(segments, cores);
            if (text_slot > 0) tileItem(text_slot);
            showText(text_slot, text.text, text.guide);
            break;
        }
        case PanelStyle::Tiles: {
            showText(0, "", "");
            program_icon_size_ = 0;
            const int cell = hostIconCell(host, label_.panelHeight());
            firstOfEachKind(segments, tile_segments_);
            const size_t n = tile_segments_.size();
            // A tray that stacks rows fills them column by column: the
            // readings take the places that read in settings order.
            readingOrderPlaces(n, hostIconRows(host, label_.panelHeight()), tile_places_);
            // Xfce and GNOME put each new item before the ones they know:
            // there the first place goes to the item registered last.
            const bool reversed = hostListsNewestFirst(host);
            for (size_t i = 0; i < n; ++i) {
                const size_t place = tile_places_[i];
                const size_t slot = reversed ? n - 1 - place : place;
                const LabelSegment& seg = *tile_segments_[i];
                tileItem(slot);
                slot_kinds_[slot] = seg.kind;
                reading_slots_.push_back(slot);
                // A tile drawn from the same reading at the same size looks
                // the same: it is not drawn again. The bars follow every
                // core and are always drawn.
                if (tile_keys_.size() <= slot) tile_keys_.resize(slot + 1);
                tile_key_.clear();
                if (seg.kind != MenuBarItemType::CpuBars) {
                    tile_key_.append(seg.label).append(1, '\x1f').append(seg.value).append(1, '\x1f');
                    tile_key_.append(seg.color_hex).append(1, '\x1f').append(std::to_string(cell));
                }
                bool icon_sent = false;
                if (tile_key_.empty() || tile_key_ != tile_keys_[slot]) {
                    cairo_surface_t* tile = label_.drawTile(seg, cores, cell);
                    if (tile) tile_keys_[slot] = tile_key_;
                    icon_sent = showIcon(slot, tile, accessibleDesc(seg));
                }
                // Hosts that sort by title (Plasma, Cinnamon) keep the
                // settings order through the number.
                showWords(slot, host, "Trevanto " + std::to_string(i + 1) + " " + readingName(seg),
                          readingInWords(seg, cores), icon_sent);
            }
            hideTilesFrom(n);
            break;
        }
    }
    if (style_ != PanelStyle::Tiles) {
        // The one item holds every reading: its tooltip names them all.
        std::string words;
        for (const LabelSegment& seg : segments) {
            if (!words.empty()) words += '\n';
            words += readingInWords(seg, cores);
        }
        showWords(0, host, "Trevanto", words, main_icon_sent);
        // The text's own item, where it has one, tells the same on hover.
        if (style_ == PanelStyle::Text && hostLabelReplacesIcon(host)) showWords(1, host, "Trevanto", words);
        slot_kinds_[0] = MenuBarItemType::CpuPercent;
        reading_slots_.push_back(0);
    }
}
