#include "app/app.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "platform/callback.h"
#include "platform/file_util.h"
#include "platform/package_env.h"
#include "platform/private_dir.h"
#include "popup/icon_helper.h"
#include "popup/theme.h"

namespace {

const char* envOrNull(const char* name) { return std::getenv(name); }

bool nonEmpty(const char* v) { return v != nullptr && *v != '\0'; }

// The toolkit's prefer-dark flag as the desktop set it, before applyMode first
// wrote ours: the fallback for "auto" reads this, not our own last choice.
// Process-wide, like the settings object it comes from.
std::optional<bool> g_toolkit_prefer_dark;

bool toolkitPreferDarkFlag(GtkSettings* gs) {
    if (!g_toolkit_prefer_dark) {
        gboolean prefer = FALSE;
        g_object_get(gs, "gtk-application-prefer-dark-theme", &prefer, nullptr);
        g_toolkit_prefer_dark = prefer != FALSE;
    }
    return *g_toolkit_prefer_dark;
}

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

// How far from the pointer a click point the host sends may lie and still
// be where the click was: about a panel's thickness.
constexpr int kClickPointReach = 96;

const char kBusInterface[] = "io.github.trevanto.Trevanto";
const char kBusXml[] =
    "<node><interface name='io.github.trevanto.Trevanto'><method name='ShowPopup'/></interface></node>";

}  // namespace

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

    items_ = std::make_unique<PanelItems>(image_dir_, *label_, [this] { renderLabelIcon(); });
    buildMenu();
    items_->followWorkArea();

    system_info_->on_fast_update = [this] {
        callback::guarded([this] {
            measured_ = true;
            renderLabelIcon();
            popup_->updateViews();
        });
    };
    system_info_->on_slow_update = [this] { callback::guarded([this] { popup_->updateViews(); }); };
    system_info_->on_gpu_processes = [this] { callback::guarded([this] { popup_->refreshGPUProcesses(); }); };
    settings_->on_change = [this] { callback::guarded([this] { renderLabelIcon(); }); };
    settings_->on_theme_change = [this] { callback::guarded([this] { queueApplyTheme(); }); };

    // The host decides how the readings are shown; it is found out on the
    // bus in the background and may change while we run.
    host_ = std::make_unique<PanelHost>();
    items_->setHost(host_.get());
    host_->on_change = [this] { callback::guarded([this] { renderLabelIcon(); }); };
    host_->on_watcher = [this](bool present) {
        callback::guarded([this, present] {
            items_->watcherChanged(present);
            // The tray icons come and go with the watcher.
            renderLabelIcon();
        });
    };
    items_->on_activate = [this](MenuBarItemType kind, int x, int y) {
        callback::guarded([&] { onItemActivate(kind, x, y); });
    };
    items_->on_secondary_activate = [this](int x, int y) { callback::guarded([&] { onItemSecondaryActivate(x, y); }); };
    items_->on_context_menu = [this](int x, int y) { callback::guarded([&] { onItemContextMenu(x, y); }); };
    host_->item_paths = [this] { return items_->itemPaths(); };
    host_->on_item_unlisted = [this](const std::string& path) {
        callback::guarded([this, &path] { items_->registerItemAgain(path); });
    };
    host_->start();

    // The mode was resolved above with the one blocking read start-up may
    // make; applying it needs no second one.
    applyMode(dark_);
    portal_ = std::make_unique<PortalColorScheme>([this] { return settings_->theme() == "auto"; },
                                                  [this](std::optional<bool> answer) { onPortalAnswer(answer); });
    portal_->watch();
    ownBusName();

    // Started again for a new language from the settings page: Settings
    // opens where it was, once the main loop runs.
    if (const char* reopen = g_getenv(PopupWindow::kReopenSettingsEnv)) {
        if (std::sscanf(reopen, "%d %d", &reopen_x_, &reopen_y_) == 2)
            reopen_idle_ = g_idle_add(callback::once<&App::onReopenSettings>, this);
        g_unsetenv(PopupWindow::kReopenSettingsEnv);
    }
    started_ = true;
}

App::~App() {
    if (reopen_idle_) g_source_remove(reopen_idle_);
    if (bus_object_id_ && bus_) g_dbus_connection_unregister_object(bus_, bus_object_id_);
    if (bus_) g_object_unref(bus_);
    // The name goes at once, so that a new App after a failed restart can
    // own it again.
    if (bus_name_id_) g_bus_unown_name(bus_name_id_);
    system_info_->stop();
    system_info_->on_fast_update = nullptr;
    system_info_->on_slow_update = nullptr;
    system_info_->on_gpu_processes = nullptr;
    settings_->on_change = nullptr;
    items_->setHost(nullptr);
    host_.reset();
    items_->stop();
    tray_.reset();

    settings_->on_theme_change = nullptr;
    if (theme_idle_) g_source_remove(theme_idle_);
    theme_idle_ = 0;
    portal_.reset();
    // A new App in this process (after a failed restart) registers the same
    // indicator ids; the old items must leave the bus first.
    items_.reset();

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

void App::buildMenu() {
    menu_ = gtk_menu_new();

    struct PageEntry {
        const char* text;  // shown as is
        const char* key;   // or translated
        int tab;           // the popup's page number
    };
    const PageEntry pages[] = {
        {"CPU", nullptr, 0},         {"GPU", nullptr, 1},           {nullptr, "settings.memory", 7},
        {nullptr, "tab.netdisk", 8}, {nullptr, "tab.all.short", 2}, {nullptr, "tab.my.short", 3},
        {nullptr, "tab.help", 4},    {nullptr, "tab.about", 5},
    };
    for (const PageEntry& page : pages) {
        std::string text = page.text ? page.text : L10n::tr(page.key);
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        auto* td = new TabData{this, page.tab};
        g_object_set_data_full(G_OBJECT(item), "td", td, [](gpointer p) { delete static_cast<TabData*>(p); });
        g_signal_connect(item, "activate", G_CALLBACK(callback::fn<&App::onShowTab>), td);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }

    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    GtkWidget* settings_item = gtk_menu_item_new_with_label(L10n::tr("tab.settings").c_str());
    callback::connect<&App::onShowSettings>(settings_item, "activate", this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), settings_item);

    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    GtkWidget* quit_item = gtk_menu_item_new_with_label(L10n::tr("quit").c_str());
    g_signal_connect(quit_item, "activate", G_CALLBACK(callback::fn<&App::onQuit>), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), quit_item);

    // Opening the menu closes an open popup. Hosts that draw the menu from
    // D-Bus never show this menu; there the popup's grab turns the click on
    // the panel into an outside click, which closes it just the same.
    callback::connect<&App::onMenuShow>(menu_, "show", this);

    gtk_widget_show_all(menu_);
    items_->setMenu(menu_);
}

std::vector<App::LabelSegment> App::buildSegments() const { return buildLabelSegments(*settings_, *system_info_); }

void App::updateLabel() { renderLabelIcon(); }

void App::fastTick(bool redraw_label) {
    if (redraw_label) label_->forgetShown();
    system_info_->updateFast();
}

void App::renderLabelIcon() {
    // Until the first refresh the readings are the hub's zeros, not
    // measurements: the item keeps the program's icon until then.
    if (!measured_) return;
    // The host is known a few milliseconds after start; drawing before would
    // show the wrong way first and make some hosts hold on to it.
    if (host_ && !host_->settled() && settings_->panelStyle() == "auto") return;
    const HostKind host = host_ ? host_->kind() : HostKind::Unknown;
    const int ext_version = host_ ? host_->gnomeExtensionVersion() : 0;
    const PanelStyle style = resolvePanelStyle(settings_->panelStyle(), host, ext_version);
    const std::vector<LabelSegment> segments = buildSegments();
    // While a tray shows the readings the StatusNotifier items have no host
    // to be drawn for. With neither a tray nor a watcher they are drawn as
    // they always were.
    if (showInTray(segments)) return;
    items_->show(style, host, segments, system_info_->core_usages);
}

bool App::showInTray(const std::vector<LabelSegment>& segments) {
    // XEmbed trays (trayer, tint2, Budgie's and Cinnamon's own) have no
    // watcher. Their icons are squares whatever the style: tiles it is.
    if (!host_ || !host_->settled() || host_->watcherPresent()) {
        if (tray_) tray_->clear();
        return false;
    }
    if (!tray_)
        tray_ = std::make_unique<TrayIcons>(*label_, menu_,
                                            [this](MenuBarItemType kind, int x, int y) { onTrayActivate(kind, x, y); });
    firstOfEachKind(segments, tray_segments_);
    tray_tiles_.resize(std::max<size_t>(tray_segments_.size(), 1));
    if (tray_segments_.empty()) {
        // No reading on: the program icon keeps the menu within reach.
        tray_tiles_[0].segment = nullptr;
        tray_tiles_[0].tooltip = "Trevanto";
    }
    const std::vector<CoreUsage>& cores = system_info_->core_usages;
    for (size_t i = 0; i < tray_segments_.size(); ++i) {
        const LabelSegment& seg = *tray_segments_[i];
        TrayIcons::Tile& tile = tray_tiles_[i];
        tile.segment = &seg;
        tile.tooltip = readingInWords(seg, cores);
    }
    tray_->show(tray_tiles_, cores);
    return tray_->inTray();
}

void App::onTrayActivate(MenuBarItemType kind, int x, int y) {
    if (!popup_) return;
    // A second click on the icon closes the popup it opened.
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    if (popup_->closedByPressJustNow()) return;
    popup_->showTab(pageForReading(kind), x, y);
}

void App::onShowTab(GtkMenuItem*, gpointer data) {
    auto* td = static_cast<TabData*>(data);
    int x = 0, y = 0;
    if (!td || !td->app || !td->app->popup_ || !pointerPosition(x, y)) return;
    td->app->popup_->showTab(td->tab, x, y);
}

void App::onShowSettings(GtkMenuItem*) {
    int x = 0, y = 0;
    if (!popup_ || !pointerPosition(x, y)) return;
    popup_->showSettings(x, y);
}

void App::ownBusName() {
    bus_name_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, kBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                  callback::fn<&App::onBusAcquired>, nullptr, nullptr, this, nullptr);
}

void App::onBusAcquired(GDBusConnection* bus, const gchar*) {
    if (bus_object_id_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kBusXml, nullptr);
    if (!node) return;
    static const GDBusInterfaceVTable vtable = {callback::fn<&App::onMethodCall>, nullptr, nullptr, {}};
    bus_object_id_ =
        g_dbus_connection_register_object(bus, kBusPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (bus_object_id_) bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
}

void App::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                       GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "ShowPopup") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        return;
    }
    // Answered first: whatever the popup does, the caller is not kept waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    int x = 0, y = 0;
    if (popup_ && pointerPosition(x, y)) popup_->showAgain(x, y);
}

bool App::askRunningToShowPopup() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool answered = false;
    // The running instance owns the name a moment after it took the lock.
    for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kBusPath, kBusInterface, "ShowPopup", nullptr,
                                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            answered = true;
            break;
        }
        const bool starting = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
        g_error_free(error);
        if (!starting) break;
        g_usleep(G_USEC_PER_SEC / 10);
    }
    g_object_unref(bus);
    return answered;
}

void App::onReopenSettings() {
    reopen_idle_ = 0;
    if (popup_) popup_->showSettings(reopen_x_, reopen_y_);
}

void App::onMenuShow(GtkWidget*) {
    if (popup_) popup_->hide();
}

void App::onQuit(GtkMenuItem*, gpointer) { gtk_main_quit(); }

// ---- Clicks on the panel items ----

int App::pageForReading(MenuBarItemType kind) {
    switch (kind) {
        case MenuBarItemType::GpuPercent:
            return 1;
        case MenuBarItemType::MemoryFree:
        case MenuBarItemType::SwapUsed:
            return 7;
        case MenuBarItemType::NetworkSpeed:
        case MenuBarItemType::DiskSpeed:
            return 8;
        default:
            return 0;
    }
}

void App::clickPoint(int& x, int& y) {
    int px = 0, py = 0;
    if (!pointerPosition(px, py)) return;
    bool on_monitor = false;
    if (GdkDisplay* display = gdk_display_get_default()) {
        for (int i = 0; i < gdk_display_get_n_monitors(display) && !on_monitor; ++i) {
            GdkRectangle r;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
            on_monitor = x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
        }
    }
    if (!on_monitor || std::abs(x - px) > kClickPointReach || std::abs(y - py) > kClickPointReach) {
        x = px;
        y = py;
    }
}

void App::onItemActivate(MenuBarItemType kind, int x, int y) {
    if (!popup_) return;
    // A second click on the item closes what the first opened: either here,
    // or already with its press, which the popup took for a click outside.
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    if (popup_->closedByPressJustNow()) return;
    clickPoint(x, y);
    popup_->showTab(pageForReading(kind), x, y);
}

void App::onItemSecondaryActivate(int x, int y) {
    if (!popup_) return;
    clickPoint(x, y);
    popup_->showTab(2, x, y);
}

void App::onItemContextMenu(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!menu_ || !root) return;
    clickPoint(x, y);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// ---- Light and dark ----

bool App::resolveDark() {
    const std::string theme = settings_->theme();
    if (theme == "dark") return true;
    if (theme == "light") return false;
    return systemPrefersDark();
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
    gchar* name = nullptr;
    g_object_get(gs, "gtk-theme-name", &name, nullptr);
    bool dark = toolkitPrefersDark(toolkitPreferDarkFlag(gs), name ? name : "");
    g_free(name);
    return dark;
}

bool App::systemPrefersDark() {
    if (std::optional<bool> answer = PortalColorScheme::readNow()) {
        last_portal_answer_ = answer;
        return *answer;
    }
    return toolkitFallback();
}

void App::applyTheme() {
    // After start-up the desktop is asked without blocking: the answer
    // applies the mode when it comes.
    if (started_ && settings_->theme() != "dark" && settings_->theme() != "light") {
        // Without a bus there is nobody to ask.
        if (!portal_ || !portal_->read()) applyMode(toolkitFallback());
        return;
    }
    applyMode(resolveDark());
}

void App::applyMode(bool dark) {
    dark_ = dark;
    set_active_dark(dark_);
    std::string css = build_css(palette());
    if (GtkSettings* gs = gtk_settings_get_default()) {
        gchar* name = nullptr;
        g_object_get(gs, "gtk-theme-name", &name, nullptr);
        css += toolkit_theme_css(name ? name : "");
        g_free(name);
    }
    if (!css_provider_) {
        css_provider_ = gtk_css_provider_new();
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css_provider_),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(css_provider_, css.c_str(), -1, nullptr);
    if (GtkSettings* gs = gtk_settings_get_default()) {
        toolkitPreferDarkFlag(gs);  // remembered before it becomes ours
        g_object_set(gs, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
    }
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
    theme_idle_ = g_idle_add(callback::once<&App::onThemeIdle>, this);
}

void App::onThemeIdle() {
    theme_idle_ = 0;
    applyTheme();
}

void App::onPortalAnswer(std::optional<bool> answer) {
    // A read that brings no answer (a portal that timed out or answered
    // nonsense) keeps the desktop's last known preference; only a desktop
    // whose portal never answered falls back to the toolkit's.
    if (answer) last_portal_answer_ = answer;
    else answer = last_portal_answer_;
    const std::string theme = settings_->theme();
    bool dark = theme == "dark" || (theme != "light" && (answer ? *answer : toolkitFallback()));
    // A burst of signals for one switch restyles once.
    if (dark != dark_) applyMode(dark);
}
