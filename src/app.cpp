#include "app.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>

#include "file_util.h"
#include "l10n.h"
#include "settings.h"
#include "system_info.h"
#include "theme.h"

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

// Stand-in until the light/dark theme application takes over: the popup's
// stylesheet in the light palette, loaded once at start-up.
void loadLightStylesheet() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, build_css(Palette::for_theme(false)).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

App::App() {
    settings_ = std::make_unique<Settings>();
    if (!settings_->language().empty()) L10n::setLanguage(settings_->language());

    system_info_ = std::make_unique<SystemInfo>();
    if (!settings_->selectedNetwork().empty()) system_info_->setNetworkInterface(settings_->selectedNetwork());

    popup_ = std::make_unique<PopupWindow>(*system_info_, *settings_);

    image_dir_ = chooseImageDir();
    icon_path_ = image_dir_ + "/Trevanto_icon.png";
    label_ = std::make_unique<PanelLabel>(image_dir_);

    setupIndicator();

    system_info_->on_fast_update = [this] {
        renderLabelIcon();
        popup_->updateViews();
    };
    system_info_->on_slow_update = [this] { popup_->updateViews(); };
    system_info_->on_gpu_processes = [this] { popup_->refreshGPUProcesses(); };
    settings_->on_change = [this] { renderLabelIcon(); };

    loadLightStylesheet();
}

App::~App() {
    system_info_->stop();
    system_info_->on_fast_update = nullptr;
    system_info_->on_slow_update = nullptr;
    system_info_->on_gpu_processes = nullptr;
    settings_->on_change = nullptr;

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
    buildMenu();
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

void App::fastTick() { system_info_->updateFast(); }

void App::renderLabelIcon() {
    std::vector<LabelSegment> segments = buildSegments();
    if (segments.empty()) {
        app_indicator_set_label(indicator_, "Trevanto", "");
        return;
    }
    app_indicator_set_label(indicator_, "", "");
    std::string icon = label_->render(segments, system_info_->core_usages);
    // A failed write keeps the previous icon rather than naming a file that
    // was not written.
    if (!icon.empty()) app_indicator_set_icon_full(indicator_, icon.c_str(), "Trevanto");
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
