#include "app/app.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/private_dir.h"
#include "platform/package_env.h"
#include "popup/icon_helper.h"
#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "popup/theme.h"
#include "measure/tick_stats.h"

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

const char kPortalName[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kPortalIface[] = "org.freedesktop.portal.Settings";
const char kAppearance[] = "org.freedesktop.appearance";
const char kColorScheme[] = "color-scheme";

// No exception may leave a toolkit callback: the observers run inside
// signal handlers of the settings page and of the main loop.
template <typename F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

// One asynchronous portal read. The record outlives a cancelled read, so the
// reply callback never touches an App that has gone.
struct App::PortalRead {
    App* app;
    GCancellable* cancel;
};

App::App(const std::string& language) {
    settings_ = std::make_unique<Settings>();
    if (!language.empty()) L10n::setLanguage(language);
    else if (!settings_->language().empty()) L10n::setLanguage(settings_->language());
    // Right-to-left languages lay the popup out from the right, whatever the
    // locale says.
    gtk_widget_set_default_direction(L10n::isRTL() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    if (const char* trace = std::getenv("TREVANTO_THEME_TRACE")) theme_trace_ = trace;

    dark_ = resolveDark();
    set_active_dark(dark_);

    system_info_ = std::make_unique<SystemInfo>();
    if (!settings_->selectedNetwork().empty()) system_info_->setNetworkInterface(settings_->selectedNetwork());

    popup_ = std::make_unique<PopupWindow>(*system_info_, *settings_);

    image_dir_ = chooseImageDir();
    label_ = std::make_unique<PanelLabel>(image_dir_);

    setupIndicator();
    followWorkArea();

    system_info_->on_fast_update = [this] {
        guarded([this] {
            renderLabelIcon();
            popup_->updateViews();
        });
    };
    system_info_->on_slow_update = [this] { guarded([this] { popup_->updateViews(); }); };
    system_info_->on_gpu_processes = [this] { guarded([this] { popup_->refreshGPUProcesses(); }); };
    settings_->on_change = [this] { guarded([this] { renderLabelIcon(); }); };
    settings_->on_theme_change = [this] { guarded([this] { queueApplyTheme(); }); };

    // The host decides how the readings are shown; it is found out on the
    // bus in the background and may change while we run.
    host_ = std::make_unique<PanelHost>();
    host_->on_change = [this] { guarded([this] { renderLabelIcon(); }); };
    host_->item_paths = [this] {
        std::vector<std::string> paths;
        if (indicator_) paths.push_back(itemObjectPath(app_indicator_get_id(indicator_)));
        for (AppIndicator* tile : tiles_) paths.push_back(itemObjectPath(app_indicator_get_id(tile)));
        return paths;
    };
    host_->on_item_unlisted = [this](const std::string& path) { guarded([this, &path] { registerItemAgain(path); }); };
    host_->start();

    // The mode was resolved above with the one blocking read start-up may
    // make; applying it needs no second one.
    applyMode(dark_);
    watchSystemTheme();
    started_ = true;
}

App::~App() {
    system_info_->stop();
    system_info_->on_fast_update = nullptr;
    system_info_->on_slow_update = nullptr;
    system_info_->on_gpu_processes = nullptr;
    settings_->on_change = nullptr;
    host_.reset();
    if (workarea_idle_) g_source_remove(workarea_idle_);
    if (tile_idle_) g_source_remove(tile_idle_);
    workarea_idle_ = tile_idle_ = 0;
    for (AppIndicator* tile : tiles_) g_signal_handlers_disconnect_by_data(tile, this);
    if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_remove_filter(root, &App::onRootEvent, this);

    settings_->on_theme_change = nullptr;
    if (theme_idle_) g_source_remove(theme_idle_);
    if (portal_coalesce_) g_source_remove(portal_coalesce_);
    theme_idle_ = portal_coalesce_ = 0;
    cancelPortalRead();
    if (portal_sub_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, portal_sub_);
    portal_sub_ = 0;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    // A new App in this process (after a failed restart) registers the same
    // indicator ids; the old items must leave the bus first.
    for (AppIndicator* tile : tiles_) g_object_unref(tile);
    tiles_.clear();
    if (indicator_) g_object_unref(indicator_);
    indicator_ = nullptr;

    // The label removes its own images.
    label_.reset();
}

std::string App::chooseImageDir() {
    if (PackageEnv::current().flatpakId()) {
        std::string base;
        if (const char* cache = envOrNull("XDG_CACHE_HOME"); nonEmpty(cache)) {
            base = cache;
        } else if (const char* home = envOrNull("HOME")) {
            base = std::string(home) + "/.cache";
        }
        if (!base.empty()) {
            std::string dir = base + "/Trevanto";
            g_mkdir_with_parents(dir.c_str(), 0700);
            return dir;
        }
    }
    // /tmp itself is shared with every other user: the images go to the
    // user's private directory (the runtime directory where there is one).
    std::string dir = fileutil::privateDir();
    return dir.empty() ? fileutil::userTmpDirPath() : dir;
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

AppIndicator* App::makeTile(size_t n, const std::string& suffix) {
    const std::string id = "tre-vanto-" + std::to_string(n) + suffix;
    AppIndicator* tile = app_indicator_new(id.c_str(), "trevanto", APP_INDICATOR_CATEGORY_SYSTEM_SERVICES);
    app_indicator_set_icon_theme_path(tile, image_dir_.c_str());
    app_indicator_set_title(tile, ("Trevanto " + std::to_string(n)).c_str());
    app_indicator_set_menu(tile, GTK_MENU(menu_));
    g_signal_connect(tile, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&App::onTileConnection), this);
    // A tile made before the library has its bus connection sometimes never
    // registers: see that the watcher lists it.
    if (host_) host_->checkItemsSoon();
    return tile;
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

void App::dropTiles() {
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

void App::hideTilesFrom(size_t slot) {
    // Items cannot leave a host while our bus connection stays; a passive
    // item is hidden by every host.
    for (size_t i = std::max<size_t>(slot, 1); i <= tiles_.size(); ++i) {
        if (!tile_active_[i - 1]) continue;
        app_indicator_set_status(tiles_[i - 1], APP_INDICATOR_STATUS_PASSIVE);
        tile_active_[i - 1] = false;
    }
}

void App::registerItemAgain(const std::string& path) {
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
        if (!tile_idle_) tile_idle_ = g_timeout_add(250, &App::onTileIdle, this);
    }
}

void App::showIcon(size_t slot, const std::string& icon, const std::string& desc) {
    AppIndicator* target = tileIndicator(slot);
    if (!target) return;
    // The description changes only with the image, so the name alone tells.
    if (sent_icons_[slot] == icon) return;
    app_indicator_set_icon_full(target, icon.c_str(), desc.c_str());
    sent_icons_[slot] = icon;
    tickstats::changed();
}

void App::showText(const std::string& text, const std::string& guide) {
    if (text == sent_text_ && guide == sent_guide_) return;
    app_indicator_set_label(indicator_, text.c_str(), guide.c_str());
    sent_text_ = text;
    sent_guide_ = guide;
    tickstats::changed();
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

    // Opening the menu closes an open popup. Hosts that draw the menu from
    // D-Bus never show this menu; there the popup's grab turns the click on
    // the panel into an outside click, which closes it just the same.
    g_signal_connect(menu_, "show", G_CALLBACK(&App::onMenuShow), this);

    gtk_widget_show_all(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

std::vector<App::LabelSegment> App::buildSegments() const {
    return buildLabelSegments(*settings_, *system_info_);
}

void App::updateLabel() { renderLabelIcon(); }

void App::fastTick(bool redraw_label) {
    if (redraw_label) label_->forgetShown();
    system_info_->updateFast();
}

void App::renderLabelIcon() {
    // The host is known a few milliseconds after start; drawing before would
    // show the wrong way first and make some hosts hold on to it.
    if (host_ && !host_->settled() && settings_->panelStyle() == "auto") return;
    const HostKind host = host_ ? host_->kind() : HostKind::Unknown;
    const PanelStyle style = resolvePanelStyle(settings_->panelStyle(), host, host_ ? host_->gnomeExtensionVersion() : 0);
    if (style != style_) {
        // Tiles shown again (a host that came back, or the setting) are made
        // anew in order: items that were kept re-register with a new host
        // all at once, in any order.
        if (style == PanelStyle::Tiles) dropTiles();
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
            // Its tray's default blue would swallow the blue prefixes, so
            // the image brings its own dark backing there.
            label_->setBacking(host == HostKind::Waybar);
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
    if (!td || !td->app || !td->app->popup_ || !pointerPosition(x, y)) return;
    td->app->popup_->showTab(td->tab, x, y);
}

void App::onShowSettings(GtkMenuItem*, gpointer data) {
    auto* app = static_cast<App*>(data);
    int x = 0, y = 0;
    if (!app || !app->popup_ || !pointerPosition(x, y)) return;
    app->popup_->showSettings(x, y);
}

void App::onMenuShow(GtkWidget*, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (app && app->popup_) app->popup_->hide();
}

void App::onQuit(GtkMenuItem*, gpointer) { gtk_main_quit(); }

// ---- Light and dark ----

bool App::resolveDark() {
    const std::string theme = settings_->theme();
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return systemPrefersDark();
}

std::optional<bool> App::colorSchemeIsDark(GVariant* value) {
    if (!value) return std::nullopt;
    GVariant* v = g_variant_ref(value);
    // A "Read" reply is a tuple holding the value.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
        GVariant* inner = g_variant_get_child_value(v, 0);
        g_variant_unref(v);
        v = inner;
    }
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 n = g_variant_get_uint32(v);
        if (n == 1) out = true;
        else if (n == 2) out = false;
    }
    g_variant_unref(v);
    return out;
}

bool App::toolkitPrefersDark(bool prefer_dark_flag, const std::string& theme_name) {
    if (prefer_dark_flag) return true;
    gchar* lower = g_ascii_strdown(theme_name.c_str(), -1);
    bool dark = std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    return dark;
}

bool App::toolkitFallback() {
    GtkSettings* gs = gtk_settings_get_default();
    if (!gs) return false;
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(gs, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    bool dark = toolkitPrefersDark(prefer, name ? name : "");
    g_free(name);
    return dark;
}

bool App::systemPrefersDark() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalIface, "Read",
                                                      g_variant_new("(ss)", kAppearance, kColorScheme),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                      kPortalTimeoutMs, nullptr, nullptr);
        g_object_unref(bus);
        if (reply) {
            std::optional<bool> answer = colorSchemeIsDark(reply);
            g_variant_unref(reply);
            if (answer) return *answer;
        }
    }
    return toolkitFallback();
}

void App::applyTheme() {
    // After start-up the desktop is asked without blocking: the answer
    // applies the mode when it comes.
    if (started_ && settings_->theme() != "dark" && settings_->theme() != "light") {
        startPortalRead();
        return;
    }
    applyMode(resolveDark());
}

void App::applyMode(bool dark) {
    dark_ = dark;
    set_active_dark(dark_);
    std::string css = build_css(palette());
    if (!css_provider_) {
        css_provider_ = gtk_css_provider_new();
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css_provider_),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(css_provider_, css.c_str(), -1, nullptr);
    if (GtkSettings* gs = gtk_settings_get_default())
        g_object_set(gs, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
    refresh_recolorable_icons();
    if (popup_) popup_->updateViews();

    if (!theme_trace_.empty()) {
        int fd = ::open(theme_trace_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char* line = dark_ ? "dark\n" : "light\n";
            ssize_t w = ::write(fd, line, std::strlen(line));
            (void)w;
            ::close(fd);
        }
    }
}

void App::queueApplyTheme() {
    if (theme_idle_) return;
    theme_idle_ = g_idle_add(&App::onThemeIdle, this);
}

gboolean App::onThemeIdle(gpointer self) {
    auto* app = static_cast<App*>(self);
    app->theme_idle_ = 0;
    guarded([app] { app->applyTheme(); });
    return G_SOURCE_REMOVE;
}

void App::watchSystemTheme() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    portal_sub_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kPortalIface, "SettingChanged", kPortalPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &App::onPortalSettingChanged,
                                                     this, nullptr);
}

void App::onPortalSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer user_data) {
    auto* app = static_cast<App*>(user_data);
    if (!app || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (value) g_variant_unref(value);
    if (std::strcmp(ns, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0) return;
    guarded([app] {
        if (app->settings_->theme() == "auto") app->schedulePortalRead();
    });
}

// Some desktops send several signals per switch: signals less than the
// window apart form one burst, and one read after its last signal takes the
// latest state. A burst that never ends is read once a second.
void App::schedulePortalRead() {
    const gint64 now = g_get_monotonic_time();
    if (portal_coalesce_) {
        if (now - burst_start_us_ >= kPortalBurstMaxMs * 1000) return;
        g_source_remove(portal_coalesce_);
    } else {
        burst_start_us_ = now;
    }
    portal_coalesce_ = g_timeout_add(kPortalCoalesceMs, &App::onPortalCoalesced, this);
}

gboolean App::onPortalCoalesced(gpointer self) {
    auto* app = static_cast<App*>(self);
    app->portal_coalesce_ = 0;
    guarded([app] { app->startPortalRead(); });
    return G_SOURCE_REMOVE;
}

void App::cancelPortalRead() {
    if (!portal_read_) return;
    portal_read_->app = nullptr;
    g_cancellable_cancel(portal_read_->cancel);
    portal_read_ = nullptr;  // freed by its reply callback
}

void App::startPortalRead() {
    // Only the latest answer counts.
    cancelPortalRead();
    if (!bus_) {
        applyMode(toolkitFallback());
        return;
    }
    portal_read_ = new PortalRead{this, g_cancellable_new()};
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kPortalIface, "Read",
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, portal_read_->cancel, &App::onPortalReadDone,
                           portal_read_);
}

void App::onPortalReadDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<PortalRead*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    App* app = read->app;
    g_object_unref(read->cancel);
    if (app && app->portal_read_ == read) app->portal_read_ = nullptr;
    delete read;
    std::optional<bool> answer = reply ? colorSchemeIsDark(reply) : std::nullopt;
    if (reply) g_variant_unref(reply);
    if (!app) return;  // cancelled: a newer read or the teardown took over
    guarded([app, answer] {
        const std::string theme = app->settings_->theme();
        bool dark = theme == "dark" || (theme != "light" && (answer ? *answer : toolkitFallback()));
        // A burst of signals for one switch restyles once.
        if (dark != app->dark_) app->applyMode(dark);
    });
}
