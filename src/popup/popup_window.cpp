#include "popup/popup_window.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/restart.h"
#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "panel/screen_geometry.h"
#include "platform/callback.h"
#include "popup/icon_helper.h"
#include "popup/widget_util.h"

namespace {

// The pages by tab number. Pages added later take numbers after Settings,
// so the numbers the menu and a second start use keep their meaning.
constexpr int kTabCount = 9;
constexpr int kSettingsTab = 6;
constexpr int kMemoryTab = 7;
constexpr int kNetDiskTab = 8;
const char* const kPageNames[kTabCount] = {"cpu",   "gpu",      "processes", "myProcesses", "help",
                                           "about", "settings", "memory",    "network"};

bool isPageTab(int tab) { return tab >= 0 && tab < kTabCount && tab != kSettingsTab; }
constexpr guint kEscape = 0xFF1B;

std::string tabTitle(int tab) {
    switch (tab) {
        case 0:
            return "CPU";
        case 1:
            return "GPU";
        case 2:
            return L10n::tr("tab.all.short");
        case 3:
            return L10n::tr("tab.my.short");
        case 4:
            return L10n::tr("tab.help");
        case kMemoryTab:
            return L10n::tr("settings.memory");
        case kNetDiskTab:
            return L10n::tr("tab.netdisk");
        default:
            return L10n::tr("tab.about");
    }
}

}  // namespace

PopupSize popupSizeForTab(int tab) {
    static const int kHeights[] = {550, -1, 550, 550, 500, -1, 600, -1, 600};
    int width = 420;
    if (tab == 2 || tab == 3) width = 520;
    else if (tab == 5) width = 450;
    else if (tab == kNetDiskTab) width = 480;
    int height = tab >= 0 && tab < kTabCount ? kHeights[tab] : 400;
    return {width, height};
}

PopupWindow::PopupWindow(SystemInfo& info, Settings& settings) : info_(info), settings_(settings) {}

void PopupWindow::build() {
    if (window_) return;
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 6);
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    callback::connect<&PopupWindow::onButtonPress>(window_, "button-press-event", this);
    callback::connect<&PopupWindow::onKeyPress>(window_, "key-press-event", this);
    callback::connect<&PopupWindow::onSizeAllocate>(window_, "size-allocate", this);
    // Square corners for a window without compositing: the corners beyond
    // the rounded border would show black there.
    static GtkCssProvider* square = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, "window.square-corners { border-radius: 0; box-shadow: none; }", -1,
                                        nullptr);
        return p;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(square),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    screen_ = gtk_widget_get_screen(window_);
    if (screen_)
        composited_handler_ = callback::connect<&PopupWindow::onCompositedChanged>(screen_, "composited-changed", this);
    applyCompositing();
    buildUI();
}

void PopupWindow::applyCompositing() {
    const bool composited = screen_ && gdk_screen_is_composited(screen_);
    GdkVisual* rgba = composited ? gdk_screen_get_rgba_visual(screen_) : nullptr;
    GdkVisual* want = rgba ? rgba : screen_ ? gdk_screen_get_system_visual(screen_) : nullptr;
    rounded_ = rgba != nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(window_);
    if (rounded_) gtk_style_context_remove_class(style, "square-corners");
    else gtk_style_context_add_class(style, "square-corners");
    if (!want || gtk_widget_get_visual(window_) == want) return;
    // The visual is fixed once the window exists: made again with the new one.
    const bool shown = isVisible();
    if (shown) hideWindow();
    if (gtk_widget_get_realized(window_)) gtk_widget_unrealize(window_);
    gtk_widget_set_visual(window_, want);
    if (shown) positionAndShow(anchor_x_, anchor_y_);
}

void PopupWindow::onCompositedChanged(GdkScreen*) { applyCompositing(); }

PopupWindow::~PopupWindow() {
    if (idle_resize_id_ != 0) {
        g_source_remove(idle_resize_id_);
        idle_resize_id_ = 0;
    }
    hide();
    if (screen_ && composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    // The pages go with the members, after their widgets.
}

void PopupWindow::buildUI() {
    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);

    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* back = gtk_button_new();
    // The arrow points to the leading edge, which is the right one in a
    // right-to-left layout.
    const bool rtl = gtk_widget_get_direction(back) == GTK_TEXT_DIR_RTL;
    gtk_button_set_label(GTK_BUTTON(back), (widgetutil::backArrow(rtl) + L10n::tr("settings.back")).c_str());
    gtk_button_set_relief(GTK_BUTTON(back), GTK_RELIEF_NONE);
    g_signal_connect_swapped(back, "clicked", G_CALLBACK(callback::fn<&PopupWindow::goBack>), this);
    gtk_box_pack_start(GTK_BOX(top), back, FALSE, FALSE, 0);

    // A long translated title ellipsizes (full text in the tooltip) rather
    // than widening the window past its size.
    view_title_ = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(view_title_), PANGO_ELLIPSIZE_END);
    widgetutil::tooltipWhenCut(view_title_);
    gtk_label_set_xalign(GTK_LABEL(view_title_), 1.0);
    gtk_widget_set_hexpand(view_title_, TRUE);
    widgetutil::styleLabel(view_title_, 11, 600);
    gtk_box_pack_end(GTK_BOX(top), view_title_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), top, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    main_stack_ = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(main_stack_), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(main_stack_), 100);
    gtk_stack_set_hhomogeneous(GTK_STACK(main_stack_), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(main_stack_), FALSE);
    gtk_widget_set_vexpand(main_stack_, TRUE);

    // Only the page shown is made: the first opening costs one page, and the
    // pages never opened cost nothing.
    addPage("cpu", [this] {
        cpu_view_ = std::make_unique<CPUView>(info_, &settings_);
        return cpu_view_->widget();
    });
    addPage("gpu", [this] {
        gpu_view_ = std::make_unique<GPUView>(info_, &settings_);
        return gpu_view_->widget();
    });
    addPage("processes", [this] {
        all_proc_view_ = std::make_unique<ProcessView>(info_, false);
        return all_proc_view_->widget();
    });
    addPage("myProcesses", [this] {
        my_proc_view_ = std::make_unique<ProcessView>(info_, true);
        return my_proc_view_->widget();
    });
    addPage("help", [this] {
        help_view_ = std::make_unique<HelpView>();
        return help_view_->widget();
    });
    addPage("about", [this] {
        about_view_ = std::make_unique<AboutView>();
        return about_view_->widget();
    });
    addPage("settings", [this] { return makeSettingsPage(); });
    addPage("memory", [this] {
        memory_view_ = std::make_unique<MemoryView>(info_, settings_);
        return memory_view_->widget();
    });
    addPage("network", [this] {
        // Disks and filesystems can outgrow the window: the page scrolls.
        netdisk_view_ = std::make_unique<NetDiskView>(info_, settings_);
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scroller), netdisk_view_->widget());
        return scroller;
    });

    g_signal_connect_swapped(main_stack_, "notify::visible-child", G_CALLBACK(callback::fn<&PopupWindow::onTabChanged>),
                             this);
    gtk_box_pack_start(GTK_BOX(vbox), main_stack_, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(vbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(bottom), gtk_label_new(""), TRUE, TRUE, 0);
    settings_btn_ = icon_button("emblem-system-symbolic", GTK_ICON_SIZE_MENU);
    gtk_button_set_relief(GTK_BUTTON(settings_btn_), GTK_RELIEF_NONE);
    g_signal_connect_swapped(settings_btn_, "clicked", G_CALLBACK(callback::fn<&PopupWindow::toggleSettings>), this);
    gtk_box_pack_end(GTK_BOX(bottom), settings_btn_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), bottom, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(window_), vbox);
    setTitle("CPU");
    gtk_widget_show_all(vbox);
}

void PopupWindow::addPage(const char* name, std::function<GtkWidget*()> make) {
    pages_.push_back({name, std::move(make)});
}

void PopupWindow::ensurePage(const char* name) {
    for (Page& page : pages_) {
        if (page.made || std::strcmp(page.name, name) != 0) continue;
        page.made = true;
        GtkWidget* widget = page.make();
        gtk_widget_show_all(widget);
        gtk_stack_add_named(GTK_STACK(main_stack_), widget, name);
        return;
    }
}

GtkWidget* PopupWindow::makeSettingsPage() {
    settings_view_ = std::make_unique<SettingsView>(settings_, info_);
    settings_view_->restart = [this, restart = settings_view_->restart] {
        // The new program opens Settings where this popup was.
        char where[32];
        std::snprintf(where, sizeof where, "%d %d", anchor_x_, anchor_y_);
        g_setenv(kReopenSettingsEnv, where, TRUE);
        if (restart) restart();
        if (!Restart::pending()) g_unsetenv(kReopenSettingsEnv);
    };
    GtkWidget* settings_page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 450);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), settings_view_->widget());
    gtk_box_pack_start(GTK_BOX(settings_page), scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(settings_page), settings_view_->applyFooter(), FALSE, FALSE, 0);
    return settings_page;
}

void PopupWindow::showTab(int tab, int x, int y) {
    build();
    history_.clear();
    if (isPageTab(tab)) {
        history_.push_back(tab);
        showPage(tab);
    } else {
        // No such page: the one shown stays (the CPU page before any), at the
        // size the number asks.
        if (shownTab() < 0) ensurePage(kPageNames[0]);
        const PopupSize size = popupSizeForTab(tab);
        current_width_ = size.width;
        current_height_ = size.height;
        if (int shown = shownTab(); shown >= 0) history_.push_back(shown);
    }
    positionAndShow(x, y);
    updateViews();
}

void PopupWindow::showSettings(int x, int y) {
    build();
    history_.assign(1, kSettingsTab);
    showPage(kSettingsTab);
    positionAndShow(x, y);
}

void PopupWindow::showAgain(int x, int y) {
    build();
    const int shown = shownTab();
    if (shown == kSettingsTab) showSettings(x, y);
    else showTab(shown >= 0 ? shown : 0, x, y);
}

int PopupWindow::shownTab() const {
    const std::string name = visiblePage();
    for (int i = 0; i < kTabCount; ++i)
        if (name == kPageNames[i]) return i;
    return -1;
}

void PopupWindow::showPage(int tab) {
    show_settings_ = tab == kSettingsTab;
    if (show_settings_) {
        ensurePage("settings");
        gtk_stack_set_visible_child_name(GTK_STACK(main_stack_), "settings");
        setTitle(L10n::tr("tab.settings"));
    } else {
        ensurePage(kPageNames[tab]);
        gtk_stack_set_visible_child_name(GTK_STACK(main_stack_), kPageNames[tab]);
        if (info_.active_tab != kPageNames[tab]) {
            info_.active_tab = kPageNames[tab];
            info_.activeTabChanged();
        }
        setTitle(tabTitle(tab));
    }
    const PopupSize size = popupSizeForTab(tab);
    current_width_ = size.width;
    current_height_ = size.height;
    if (tab == 2 || tab == 3 || tab == kMemoryTab) info_.updateSlow();
    else if (tab == 1) info_.loadGPUProcesses();
}

void PopupWindow::switchTo(int tab) {
    showPage(tab);
    if (!isVisible()) return;
    // The same place, resized: it grows away from the panel.
    gtk_window_resize(GTK_WINDOW(window_), current_width_, current_height_ > 0 ? current_height_ : 1);
    place();
    updateViews();
}

void PopupWindow::goBack() {
    if (!history_.empty()) history_.pop_back();
    if (history_.empty()) {
        hide();
        return;
    }
    switchTo(history_.back());
}

void PopupWindow::setTitle(const std::string& title) {
    widgetutil::setText(view_title_, title);
    // The window's own name follows, for assistive tools and window lists.
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void PopupWindow::toggleSettings() {
    if (shownTab() != kSettingsTab) {
        history_.push_back(kSettingsTab);
        switchTo(kSettingsTab);
        return;
    }
    // Settings shown: back to the page before it, or the CPU page when
    // Settings was the first.
    if (history_.size() > 1) {
        goBack();
        return;
    }
    history_.assign(1, 0);
    switchTo(0);
}

void PopupWindow::hide() {
    hideWindow();
    // No page is shown now: nothing samples the process lists until one is.
    if (!info_.active_tab.empty()) {
        info_.active_tab.clear();
        info_.activeTabChanged();
    }
}

void PopupWindow::hideWindow() {
    if (grabbed_) {
        if (GdkDisplay* display = gdk_display_get_default())
            if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_seat_ungrab(seat);
        grabbed_ = false;
    }
    if (window_) gtk_widget_hide(window_);
}

bool PopupWindow::isVisible() const { return window_ && gtk_widget_get_visible(window_); }

bool PopupWindow::closedByPressJustNow() const {
    constexpr gint64 kClickUs = 500000;
    return closed_by_press_us_ != 0 && g_get_monotonic_time() - closed_by_press_us_ < kClickUs;
}

const char* PopupWindow::visiblePage() const {
    if (!main_stack_) return "";
    const char* name = gtk_stack_get_visible_child_name(GTK_STACK(main_stack_));
    return name ? name : "";
}

const char* PopupWindow::titleText() const { return !view_title_ ? "" : gtk_label_get_text(GTK_LABEL(view_title_)); }

void PopupWindow::grabSeat() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (!display || !seat || !surface) return;
    // The keyboard is grabbed too, as menus do: under a window manager the
    // key presses would otherwise go to the focused window, and Escape would
    // never reach the popup.
    GdkGrabStatus status =
        gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr);
    grabbed_ = status == GDK_GRAB_SUCCESS;
}

void PopupWindow::positionAndShow(int x, int y) {
    // Released before hiding, so that no late grab-broken event of the old
    // grab can cancel the fresh one below.
    hideWindow();
    gtk_window_resize(GTK_WINDOW(window_), current_width_, current_height_ > 0 ? current_height_ : 1);

    // Placed before it is shown, so it never appears elsewhere first.
    anchor_x_ = x;
    anchor_y_ = y;
    place();

    gtk_widget_show_all(window_);
    grabSeat();

    if (idle_resize_id_ != 0) g_source_remove(idle_resize_id_);
    idle_resize_id_ = g_idle_add(callback::once<&PopupWindow::onIdleResize>, this);
}

void PopupWindow::place() {
    ScreenRect monitor, workarea;
    if (!monitorAreasAt(anchor_x_, anchor_y_, monitor, workarea)) return;
    int height = current_height_;
    if (height <= 0) {
        // The natural height at this width, which the window takes when shown.
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(window_, current_width_, &minimum, &natural);
        height = minimum;
    }
    const PopupPlace spot = popupPlacement(anchor_x_, anchor_y_, current_width_, height, monitor, workarea);
    placed_width_ = current_width_;
    placed_height_ = height;
    gtk_window_move(GTK_WINDOW(window_), spot.left, spot.top);
}

void PopupWindow::onSizeAllocate(GtkWidget*, GdkRectangle* allocation) {
    // A size other than the one placed for (a page that grew, the idle width
    // correction): placed again so the edge stays with the panel.
    if (!isVisible() || (allocation->width == placed_width_ && allocation->height == placed_height_)) return;
    ScreenRect monitor, workarea;
    if (!monitorAreasAt(anchor_x_, anchor_y_, monitor, workarea)) return;
    const PopupPlace spot =
        popupPlacement(anchor_x_, anchor_y_, allocation->width, allocation->height, monitor, workarea);
    placed_width_ = allocation->width;
    placed_height_ = allocation->height;
    gtk_window_move(GTK_WINDOW(window_), spot.left, spot.top);
}

void PopupWindow::onIdleResize() {
    idle_resize_id_ = 0;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    if (w != current_width_) gtk_window_resize(GTK_WINDOW(window_), current_width_, h);
}

void PopupWindow::updateViews() {
    if (!isVisible()) return;
    const std::string page = visiblePage();
    if (page == "cpu") cpu_view_->update();
    else if (page == "gpu") gpu_view_->update();
    else if (page == "processes") all_proc_view_->update();
    else if (page == "myProcesses") my_proc_view_->update();
    else if (page == "memory") memory_view_->update();
    else if (page == "network") netdisk_view_->update();
}

void PopupWindow::refreshGPUProcesses() {
    if (isVisible() && std::string(visiblePage()) == "gpu") gpu_view_->update();
}

void PopupWindow::onTabChanged() { updateViews(); }

gboolean PopupWindow::onButtonPress(GtkWidget* widget, GdkEventButton* event) {
    // Root coordinates, so a press bubbling up from a child window of the
    // popup is measured against the popup itself.
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return FALSE;
    int ox = 0, oy = 0;
    gdk_window_get_origin(surface, &ox, &oy);
    const double x = event->x_root - ox;
    const double y = event->y_root - oy;
    if (x < 0 || y < 0 || x > gtk_widget_get_allocated_width(widget) || y > gtk_widget_get_allocated_height(widget)) {
        hide();
        closed_by_press_us_ = g_get_monotonic_time();
        return TRUE;
    }
    return FALSE;
}

gboolean PopupWindow::onKeyPress(GtkWidget*, GdkEventKey* event) {
    if (event->keyval != kEscape) return FALSE;
    // An open colour chooser closes first.
    if (settings_view_ && settings_view_->closeColourChooser()) return TRUE;
    hide();
    return TRUE;
}
