#include "app.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>

#include "file_util.h"
#include "l10n.h"
#include "settings.h"
#include "system_info.h"

namespace {

const char* envOrNull(const char* name) { return std::getenv(name); }

bool nonEmpty(const char* v) { return v != nullptr && *v != '\0'; }

// Reads the pointer position in screen coordinates; false without a pointer.
bool pointerPosition(int& x, int& y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (!seat) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

}  // namespace

App::App() {
    settings_ = std::make_unique<Settings>();
    if (!settings_->language().empty()) L10n::setLanguage(settings_->language());

    system_info_ = std::make_unique<SystemInfo>();
    if (!settings_->selectedNetwork().empty()) system_info_->setNetworkInterface(settings_->selectedNetwork());

    image_dir_ = chooseImageDir();
    icon_path_ = image_dir_ + "/Trevanto_icon.png";
    label_ = std::make_unique<PanelLabel>(image_dir_);

    setupIndicator();
    followWorkArea();

    system_info_->on_fast_update = [this] { renderLabelIcon(); };
    settings_->on_change = [this] { renderLabelIcon(); };

    // The host decides how the readings are shown; it is found out on the
    // bus in the background and may change while we run.
    host_ = std::make_unique<PanelHost>();
    host_->on_change = [this] { renderLabelIcon(); };
    host_->start();
}

App::~App() {
    system_info_->stop();
    system_info_->on_fast_update = nullptr;
    system_info_->on_slow_update = nullptr;
    settings_->on_change = nullptr;
    host_.reset();
    if (workarea_idle_) g_source_remove(workarea_idle_);
    if (tile_idle_) g_source_remove(tile_idle_);
    for (AppIndicator* tile : tiles_) g_signal_handlers_disconnect_by_data(tile, this);
    if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_remove_filter(root, &App::onRootEvent, this);

    label_->removeFiles();
    ::unlink(icon_path_.c_str());
    ::unlink((image_dir_ + "/Trevanto_a.png").c_str());
    ::unlink((image_dir_ + "/Trevanto_b.png").c_str());
}

std::string App::chooseImageDir() {
    if (envOrNull("FLATPAK_ID")) {
        std::string base;
        if (const char* cache = envOrNull("XDG_CACHE_HOME"); nonEmpty(cache)) {
            base = cache;
        } else {
            const char* home = envOrNull("HOME");
            base = std::string(home ? home : "/tmp") + "/.cache";
        }
        std::string dir = base + "/Trevanto";
        g_mkdir_with_parents(dir.c_str(), 0700);
        return dir;
    }
    // The runtime directory is private to the user. Without one, /tmp itself
    // is shared with every other user, so use a directory of our own there.
    if (const char* rt = envOrNull("XDG_RUNTIME_DIR"); nonEmpty(rt)) return rt;
    std::string dir = fileutil::userTmpDirPath();
    if (fileutil::ensurePrivateDir(dir)) return dir;
    // Somebody else holds that name: take a fresh private directory instead.
    std::string tmpl = dir + "-XXXXXX";
    if (char* made = g_mkdtemp_full(tmpl.data(), 0700)) return made;
    return dir;
}

void App::run() {
    system_info_->start();
    gtk_main();
}

void App::setupIndicator() {
    indicator_ = app_indicator_new("tre-vanto", "trevanto", APP_INDICATOR_CATEGORY_SYSTEM_SERVICES);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_label(indicator_, "", "");
    app_indicator_set_icon_theme_path(indicator_, image_dir_.c_str());
    // Hosts that sort their items by title keep the tiles in order.
    app_indicator_set_title(indicator_, "Trevanto");
    sent_icons_.assign(1, "trevanto");
    buildMenu();
}

AppIndicator* App::tileIndicator(size_t slot) {
    if (slot == 0) return indicator_;
    while (tiles_.size() < slot) {
        // Hosts list items in the order they registered: make the next
        // item only once the one before it has reached the host.
        AppIndicator* last = tiles_.empty() ? indicator_ : tiles_.back();
        gboolean connected = FALSE;
        g_object_get(last, "connected", &connected, nullptr);
        if (!connected) return nullptr;
        const size_t n = tiles_.size() + 2;
        const std::string id = "tre-vanto-" + std::to_string(n);
        AppIndicator* tile = app_indicator_new(id.c_str(), "trevanto", APP_INDICATOR_CATEGORY_SYSTEM_SERVICES);
        app_indicator_set_icon_theme_path(tile, image_dir_.c_str());
        app_indicator_set_title(tile, ("Trevanto " + std::to_string(n)).c_str());
        app_indicator_set_menu(tile, GTK_MENU(menu_));
        g_signal_connect(tile, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&App::onTileConnection), this);
        tiles_.push_back(tile);
        tile_active_.push_back(false);
        sent_icons_.push_back("trevanto");
    }
    if (!tile_active_[slot - 1]) {
        app_indicator_set_status(tiles_[slot - 1], APP_INDICATOR_STATUS_ACTIVE);
        tile_active_[slot - 1] = true;
    }
    return tiles_[slot - 1];
}

void App::onTileConnection(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<App*>(data);
    // The next tile may be made now.
    // Xfce's tray loses items that arrive while it still sets up the one
    // before: leave it a moment.
    if (connected && self->style_ == PanelStyle::Tiles && !self->tile_idle_)
        self->tile_idle_ = g_timeout_add(250, &App::onTileIdle, self);
}

gboolean App::onTileIdle(gpointer data) {
    auto* self = static_cast<App*>(data);
    self->tile_idle_ = 0;
    self->renderLabelIcon();
    return G_SOURCE_REMOVE;
}

void App::hideTilesFrom(size_t slot) {
    // Items cannot leave a host while our bus connection stays; a passive
    // item is hidden by every host.
    for (size_t i = std::max<size_t>(slot, 1); i <= tiles_.size(); ++i) {
        if (!tile_active_[i - 1]) continue;
        app_indicator_set_status(tiles_[i - 1], APP_INDICATOR_STATUS_PASSIVE);
        tile_active_[i - 1] = false;
    }
}

void App::showIcon(size_t slot, const std::string& icon, const std::string& desc) {
    AppIndicator* target = tileIndicator(slot);
    if (!target) return;
    // The description changes only with the image, so the name alone tells.
    if (sent_icons_[slot] == icon) return;
    app_indicator_set_icon_full(target, icon.c_str(), desc.c_str());
    sent_icons_[slot] = icon;
}

void App::showText(const std::string& text, const std::string& guide) {
    if (text == sent_text_ && guide == sent_guide_) return;
    app_indicator_set_label(indicator_, text.c_str(), guide.c_str());
    sent_text_ = text;
    sent_guide_ = guide;
}

std::string App::iconRef(const std::string& path) const {
    // Named by path, the host loads the file whole and need not search the
    // theme path; otherwise the file's name resolves through the theme path.
    if (host_ && hostTakesIconPath(host_->kind())) return path;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    return name;
}

void App::followWorkArea() {
    // The window manager may set the work area after we start, and panels
    // change size: read the height again whenever the root window's work
    // area changes.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return;
    workarea_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, &App::onRootEvent, this);
}

GdkFilterReturn App::onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<App*>(data);
    const XEvent* ev = static_cast<const XEvent*>(xevent);
    if (ev->type == PropertyNotify && ev->xproperty.atom == self->workarea_atom_ && !self->workarea_idle_)
        self->workarea_idle_ = g_idle_add(&App::onWorkAreaIdle, self);
    return GDK_FILTER_CONTINUE;
}

gboolean App::onWorkAreaIdle(gpointer data) {
    auto* self = static_cast<App*>(data);
    self->workarea_idle_ = 0;
    if (self->image_height_fixed_) return G_SOURCE_REMOVE;
    const int before = self->label_->panelHeight();
    self->label_->setPanelHeight(0);
    if (self->label_->panelHeight() != before) self->renderLabelIcon();
    return G_SOURCE_REMOVE;
}

void App::buildMenu() {
    menu_ = gtk_menu_new();

    struct PageEntry {
        const char* text;  // shown as is
        const char* key;   // or translated
    };
    const PageEntry pages[] = {
        {"CPU", nullptr},         {"GPU", nullptr},     {nullptr, "tab.all.short"},
        {nullptr, "tab.my.short"}, {nullptr, "tab.help"}, {nullptr, "tab.about"},
    };
    for (int i = 0; i < 6; ++i) {
        std::string text = pages[i].text ? pages[i].text : L10n::tr(pages[i].key);
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        auto* td = new TabData{this, i};
        g_object_set_data_full(G_OBJECT(item), "td", td, [](gpointer p) { delete static_cast<TabData*>(p); });
        g_signal_connect(item, "activate", G_CALLBACK(&App::onShowTab), td);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }

    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    GtkWidget* settings_item = gtk_menu_item_new_with_label(L10n::tr("tab.settings").c_str());
    g_signal_connect(settings_item, "activate", G_CALLBACK(&App::onShowSettings), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), settings_item);

    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    GtkWidget* quit_item = gtk_menu_item_new_with_label(L10n::tr("quit").c_str());
    g_signal_connect(quit_item, "activate", G_CALLBACK(&App::onQuit), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), quit_item);

    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

std::vector<App::LabelSegment> App::buildSegments() const {
    return buildLabelSegments(*settings_, *system_info_);
}

void App::updateLabel() { renderLabelIcon(); }

void App::renderLabelIcon() {
    // The host is known a few milliseconds after start; drawing before would
    // show the wrong way first and make some hosts hold on to it.
    if (host_ && !host_->settled() && settings_->panelStyle() == "auto") return;
    const HostKind host = host_ ? host_->kind() : HostKind::Unknown;
    const PanelStyle style = resolvePanelStyle(settings_->panelStyle(), host, host_ ? host_->gnomeExtensionVersion() : 0);
    if (style != style_) {
        style_ = style;
        label_->forgetShown();
    }
    std::vector<LabelSegment> segments = buildSegments();
    if (segments.empty()) {
        hideTilesFrom(1);
        showText("Trevanto", "");
        return;
    }
    const std::vector<CoreUsage>& cores = system_info_->core_usages;
    // A failed write keeps the previous icon rather than naming a file that
    // was not written.
    switch (style_) {
        case PanelStyle::Image: {
            hideTilesFrom(1);
            showText("", "");
            // Waybar scales an image to its icon size: draw it that high.
            if (host == HostKind::Waybar) {
                label_->setPanelHeight(hostIconCell(host, 0));
                image_height_fixed_ = true;
            } else if (image_height_fixed_) {
                label_->setPanelHeight(0);
                image_height_fixed_ = false;
            }
            std::string name = label_->renderIfChanged(segments, cores);
            // The two alternating names go by path only to hosts that read
            // a path again; the others get the name through the theme path.
            if (!name.empty())
                showIcon(0, hostRereadsIconPath(host) ? iconRef(image_dir_ + "/" + name + ".png") : name, "Trevanto");
            break;
        }
        case PanelStyle::Text: {
            hideTilesFrom(1);
            std::string icon = label_->programIcon(hostIconCell(host, label_->panelHeight()));
            if (!icon.empty()) showIcon(0, iconRef(icon), "Trevanto");
            LabelText text = text_label_.compose(segments, cores);
            showText(text.text, text.guide);
            break;
        }
        case PanelStyle::Tiles: {
            showText("", "");
            const int cell = hostIconCell(host, label_->panelHeight());
            const size_t n = segments.size();
            // Xfce puts each new item before the ones it knows: there the
            // first reading goes to the item made last.
            const bool reversed = hostListsNewestFirst(host);
            for (size_t i = 0; i < n; ++i) {
                const size_t slot = reversed ? n - 1 - i : i;
                std::string path = label_->renderTile(slot, segments[i], cores, cell);
                // Screen readers read each tile's reading.
                const LabelSegment& seg = segments[i];
                std::string desc = seg.value == kBarsMarker ? std::string("CPU bars")
                                   : seg.label.empty()      ? seg.value
                                                            : seg.label + " " + seg.value;
                if (!path.empty()) showIcon(slot, iconRef(path), desc);
            }
            hideTilesFrom(n);
            break;
        }
    }
}

void App::onShowTab(GtkMenuItem*, gpointer data) {
    auto* td = static_cast<TabData*>(data);
    int x = 0, y = 0;
    if (!td || !pointerPosition(x, y)) return;
    // Pages open in the popup window, which this build does not have yet.
}

void App::onShowSettings(GtkMenuItem*, gpointer data) {
    int x = 0, y = 0;
    if (!data || !pointerPosition(x, y)) return;
    // The settings page opens in the popup window, which this build does not have yet.
}

void App::onQuit(GtkMenuItem*, gpointer) { gtk_main_quit(); }
