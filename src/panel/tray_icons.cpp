#include "panel/tray_icons.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/settings.h"
#include "measure/tick_stats.h"
#include "platform/callback.h"

// GtkStatusIcon is deprecated, yet it is GTK 3's own XEmbed tray client:
// docking, re-docking when the tray restarts, tooltips and clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// The size GtkStatusIcon shows an image at in a cell of size px: it rounds
// the cell to the nearest of the toolkit's icon sizes and scales a larger
// image down to that. A tile drawn no larger than this is shown 1:1.
int shownSize(int size) {
    int best = 0, dist = G_MAXINT;
    for (int s = GTK_ICON_SIZE_MENU; s <= GTK_ICON_SIZE_DIALOG; ++s) {
        int w = 0, h = 0;
        if (!gtk_icon_size_lookup(static_cast<GtkIconSize>(s), &w, &h)) continue;
        const int d = std::max(std::abs(size - w), std::abs(size - h));
        if (d < dist) {
            dist = d;
            best = std::max(w, h);
        }
    }
    return best > 0 ? std::min(size, best) : size;
}

// Names the icon's window by its class, as trays and tests see it.
// gtk_status_icon_set_name takes effect only on a window made anew, and
// GTK complains when it remakes the window of an icon that is shown.
void setClass(GtkStatusIcon* icon, const std::string& name) {
    GdkDisplay* display = gdk_display_get_default();
    const guint32 window = gtk_status_icon_get_x11_window_id(icon);
    if (!display || !GDK_IS_X11_DISPLAY(display) || window == 0) return;
    std::string name_copy = name;
    std::string class_copy = name;
    XClassHint hint{name_copy.data(), class_copy.data()};
    XSetClassHint(gdk_x11_display_get_xdisplay(display), window, &hint);
}

}  // namespace

TrayIcons::TrayIcons(PanelLabel& label, GtkWidget* menu, ActivateFn on_activate)
    : label_(label), menu_(menu), on_activate_(std::move(on_activate)) {}

TrayIcons::~TrayIcons() { clear(); }

std::string TrayIcons::iconName(size_t position, const LabelSegment* segment) {
    if (!segment) return "trevanto-program";
    return "trevanto-" + std::to_string(position + 1) + "-" + itemTypeToString(segment->kind);
}

void TrayIcons::clear() {
    if (order_check_) g_source_remove(order_check_);
    if (draw_idle_) g_source_remove(draw_idle_);
    if (redock_idle_) g_source_remove(redock_idle_);
    order_check_ = draw_idle_ = redock_idle_ = 0;
    undock();
    icons_.clear();
}

void TrayIcons::undock() {
    for (auto& icon : icons_) {
        if (!icon->icon) continue;
        g_signal_handlers_disconnect_by_data(icon->icon, this);
        // Hidden first: the tray lets go of the icon at once, whoever else
        // still holds the object.
        gtk_status_icon_set_visible(icon->icon, FALSE);
        g_object_unref(icon->icon);
        icon->icon = nullptr;
        icon->size = 0;
        icon->embedded = false;
        icon->key.clear();
        icon->shown.clear();
    }
}

void TrayIcons::dock() {
    order_tries_ = kOrderTries;
    const size_t n = icons_.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = reversed_ ? n - 1 - k : k;
        Icon& icon = *icons_[i];
        const LabelSegment* segment = icon.program ? nullptr : &icon.segment;
        icon.icon = gtk_status_icon_new();
        setClass(icon.icon, iconName(i, segment));
        const std::string title = segment ? itemTypeDisplayName(segment->kind) : "Trevanto";
        gtk_status_icon_set_title(icon.icon, title.c_str());
        if (!icon.tooltip.empty()) gtk_status_icon_set_tooltip_text(icon.icon, icon.tooltip.c_str());
        callback::connect<&TrayIcons::onSizeChanged>(icon.icon, "size-changed", this);
        callback::connect<&TrayIcons::onActivate>(icon.icon, "activate", this);
        callback::connect<&TrayIcons::onPopupMenu>(icon.icon, "popup-menu", this);
        callback::connect<&TrayIcons::onEmbedded>(icon.icon, "notify::embedded", this);
    }
}

bool TrayIcons::inTray() const {
    for (const auto& icon : icons_)
        if (icon->icon && gtk_status_icon_is_embedded(icon->icon)) return true;
    return false;
}

TrayIcons::Icon* TrayIcons::find(GtkStatusIcon* icon) {
    for (auto& entry : icons_)
        if (entry->icon == icon) return entry.get();
    return nullptr;
}

void TrayIcons::show(const std::vector<Tile>& tiles, const std::vector<CoreUsage>& cores) {
    // XEmbed trays are an X11 thing; elsewhere the icons would go nowhere.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    cores_ = cores;
    bool same = tiles.size() == icons_.size();
    for (size_t i = 0; same && i < tiles.size(); ++i) {
        const Icon& icon = *icons_[i];
        same = tiles[i].segment ? !icon.program && icon.segment.kind == tiles[i].segment->kind : icon.program;
    }
    if (!same) {
        clear();
        for (const Tile& tile : tiles) {
            auto icon = std::make_unique<Icon>();
            icon->program = tile.segment == nullptr;
            if (tile.segment) icon->segment = *tile.segment;
            icon->tooltip = tile.tooltip;
            icons_.push_back(std::move(icon));
        }
        dock();
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
        Icon& icon = *icons_[i];
        if (tiles[i].segment) icon.segment = *tiles[i].segment;
        if (icon.tooltip != tiles[i].tooltip) {
            icon.tooltip = tiles[i].tooltip;
            gtk_status_icon_set_tooltip_text(icon.icon, icon.tooltip.c_str());
        }
        draw(icon);
    }
}

void TrayIcons::draw(Icon& icon) {
    // Before the tray gives it a size (or with no tray) there is nothing to
    // draw for.
    if (icon.size <= 0) return;
    const int size = shownSize(icon.size);
    std::string& key = scratch_key_;
    key.clear();
    key += std::to_string(size);
    key += '\x1d';
    if (!icon.program) {
        key += icon.segment.label;
        key += '\x1f';
        key += icon.segment.value;
        key += '\x1f';
        key += icon.segment.color_hex;
        if (icon.segment.value == kBarsMarker) {
            for (const CoreUsage& core : cores_) {
                key += ',';
                key += std::to_string(std::lround(core.usage * 10));
                key += static_cast<char>('0' + core.perfLevel);
            }
        }
    }
    if (key == icon.key) return;
    cairo_surface_t* surface = icon.program ? drawProgramIcon(size) : label_.drawTile(icon.segment, cores_, size);
    if (!surface) return;
    cairo_surface_flush(surface);
    // The bars change in steps finer than a pixel: only an image that looks
    // different goes to the tray.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const size_t bytes =
        static_cast<size_t>(cairo_image_surface_get_stride(surface)) * cairo_image_surface_get_height(surface);
    if (data && icon.shown.size() == bytes && std::memcmp(icon.shown.data(), data, bytes) == 0) {
        cairo_surface_destroy(surface);
        icon.key.swap(key);
        return;
    }
    GdkPixbuf* pixbuf = data ? gdk_pixbuf_get_from_surface(surface, 0, 0, size, size) : nullptr;
    if (pixbuf) icon.shown.assign(data, data + bytes);
    cairo_surface_destroy(surface);
    if (!pixbuf) return;
    gtk_status_icon_set_from_pixbuf(icon.icon, pixbuf);
    g_object_unref(pixbuf);
    icon.key.swap(key);
    tickstats::changed();
}

gboolean TrayIcons::onSizeChanged(GtkStatusIcon* status_icon, gint size) {
    Icon* icon = find(status_icon);
    if (!icon) return FALSE;
    icon->size = size;
    // Drawn after the tray's layout pass: a new image in the middle of it
    // would ask for another one.
    if (!draw_idle_) draw_idle_ = g_idle_add(callback::once<&TrayIcons::onDrawIdle>, this);
    // The tray has placed the icon: once they all stand, see which way it
    // orders them.
    if (!order_checked_ && icons_.size() > 1) {
        if (order_check_) g_source_remove(order_check_);
        order_check_ = g_timeout_add(300, callback::once<&TrayIcons::onOrderCheck>, this);
    }
    // Drawn for this size: nothing for the toolkit to scale.
    return TRUE;
}

void TrayIcons::onEmbedded(GtkStatusIcon* status_icon, GParamSpec*) {
    Icon* icon = find(status_icon);
    if (!icon || !gtk_status_icon_is_embedded(status_icon)) return;
    if (!icon->embedded) {
        icon->embedded = true;
        return;
    }
    // Docked again, in a tray that came back or a new one: GTK made a new
    // window without the icon's class, in whatever order the icons heard of
    // the tray. Make them all anew, in order.
    if (!redock_idle_) redock_idle_ = g_idle_add(callback::once<&TrayIcons::onRedockIdle>, this);
}

void TrayIcons::onRedockIdle() {
    redock_idle_ = 0;
    if (order_check_) g_source_remove(order_check_);
    order_check_ = 0;
    // The new tray may order icons the other way.
    order_checked_ = false;
    undock();
    dock();
}

void TrayIcons::onDrawIdle() {
    draw_idle_ = 0;
    for (auto& icon : icons_) draw(*icon);
}

void TrayIcons::onOrderCheck() {
    order_check_ = 0;
    if (order_checked_ || icons_.size() < 2) return;
    // A busy tray may take a while to embed and place every icon: look
    // again a little later, for a while.
    auto again = [this] {
        if (order_tries_-- > 0) order_check_ = g_timeout_add(500, callback::once<&TrayIcons::onOrderCheck>, this);
    };
    for (const auto& icon : icons_) {
        if (!icon->icon || !gtk_status_icon_is_embedded(icon->icon)) {
            again();
            return;
        }
    }
    GdkRectangle first{}, last{};
    GtkOrientation orientation = GTK_ORIENTATION_HORIZONTAL;
    if (!gtk_status_icon_get_geometry(icons_.front()->icon, nullptr, &first, &orientation) ||
        !gtk_status_icon_get_geometry(icons_.back()->icon, nullptr, &last, nullptr)) {
        again();
        return;
    }
    const bool vertical = orientation == GTK_ORIENTATION_VERTICAL;
    if (vertical ? first.y == last.y : first.x == last.x) {
        again();
        return;
    }
    order_checked_ = true;
    // Readings run left to right (right to left in a right-to-left
    // desktop), or top to bottom in a vertical tray.
    bool wrong = false;
    if (vertical) wrong = first.y > last.y;
    else if (gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL) wrong = first.x < last.x;
    else wrong = first.x > last.x;
    if (!wrong) return;
    reversed_ = !reversed_;
    undock();
    dock();
}

void TrayIcons::onActivate(GtkStatusIcon* status_icon) {
    Icon* icon = find(status_icon);
    if (!icon || !on_activate_) return;
    int x = 0, y = 0;
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(status_icon, nullptr, &area, nullptr)) {
        x = area.x + area.width / 2;
        y = area.y + area.height / 2;
    } else {
        // Somewhere the tray did not say: the pointer is on the icon.
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        gdk_device_get_position(pointer, nullptr, &x, &y);
    }
    on_activate_(icon->program ? MenuBarItemType::CpuPercent : icon->segment.kind, x, y);
}

void TrayIcons::onPopupMenu(GtkStatusIcon* status_icon, guint button, guint activate_time) {
    if (!menu_) return;
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button,
                   activate_time);
}

G_GNUC_END_IGNORE_DEPRECATIONS
