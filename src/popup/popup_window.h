// The borderless window that the indicator's page entries open: a title bar,
// the stack of pages and a gear button, placed next to the panel item at
// the point it was opened from and closed by Escape or a click outside it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "popup/about_view.h"
#include "popup/cpu_view.h"
#include "popup/gpu_view.h"
#include "popup/help_view.h"
#include "popup/memory_view.h"
#include "popup/netdisk_view.h"
#include "popup/process_view.h"
#include "popup/settings_view.h"

class Settings;
class SystemInfo;

struct PopupSize {
    int width;
    int height;  // 0 or less: the content's natural height
};

// The window size for a tab number (6 is the settings page, 7 the memory
// page, 8 the network and disks page).
PopupSize popupSizeForTab(int tab);

class PopupWindow {
public:
    PopupWindow(SystemInfo& info, Settings& settings);
    ~PopupWindow();
    PopupWindow(const PopupWindow&) = delete;
    PopupWindow& operator=(const PopupWindow&) = delete;

    void showTab(int tab, int x, int y);
    void showSettings(int x, int y);
    // Opens the page shown last (the CPU page before any), as a second start
    // of the program asks.
    void showAgain(int x, int y);

    // Set for the program started anew after a language change: "x y", the
    // point this popup was opened at, where the new one opens Settings.
    static constexpr const char* kReopenSettingsEnv = "TREVANTO_REOPEN_SETTINGS";
    void hide();
    bool isVisible() const;
    // True for half a second after a press outside closed the popup: a
    // click on the panel item that opened it closes it with the press, and
    // the item's own click arriving after must not open it again.
    bool closedByPressJustNow() const;
    void updateViews();
    // Redraws the GPU page if it is the one shown: for a process list that
    // arrives after the page was opened.
    void refreshGPUProcesses();
    // The window, made on first use like the pages in it.
    GtkWidget* window() {
        build();
        return window_;
    }

    // Whether the window is drawn with rounded corners: only where a
    // compositor makes the corners beyond them transparent.
    bool roundedCorners() const { return rounded_; }

    // For tests: the page shown, the title text, whether a grab is held.
    const char* visiblePage() const;
    const char* titleText() const;
    bool grabbed() const { return grabbed_; }

private:
    // The window and its pages are made when first shown: a popup that is
    // never opened costs no memory.
    void build();
    void buildUI();
    // A page of the stack: registered with the function that makes it, made
    // and added when it is first shown.
    struct Page {
        const char* name;
        std::function<GtkWidget*()> make;
        bool made = false;
    };
    void addPage(const char* name, std::function<GtkWidget*()> make);
    void ensurePage(const char* name);
    GtkWidget* makeSettingsPage();
    // Ungrabs and hides, leaving the page as it is.
    void hideWindow();
    void positionAndShow(int x, int y);
    // Moves the window for the point it was opened at and its size now.
    void place();
    void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocation);
    // Shows a page (6: settings) with its title and size, without moving
    // the window.
    void showPage(int tab);
    // showPage on the open window, resized and placed again.
    void switchTo(int tab);
    // The page shown as a tab number (6: settings), -1 before any.
    int shownTab() const;
    // Back: the page before in this opening, or closed from the first.
    void goBack();
    void toggleSettings();
    void onTabChanged();
    void grabSeat();
    void setTitle(const std::string& title);

    gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event);
    gboolean onKeyPress(GtkWidget* widget, GdkEventKey* event);
    void onIdleResize();
    // Picks the visual and the corners for the screen's compositing now.
    void applyCompositing();
    void onCompositedChanged(GdkScreen* screen);

    SystemInfo& info_;
    Settings& settings_;
    GtkWidget* window_ = nullptr;
    GtkWidget* main_stack_ = nullptr;
    GtkWidget* view_title_ = nullptr;
    GtkWidget* settings_btn_ = nullptr;
    std::unique_ptr<CPUView> cpu_view_;
    std::unique_ptr<GPUView> gpu_view_;
    std::unique_ptr<ProcessView> all_proc_view_;
    std::unique_ptr<ProcessView> my_proc_view_;
    std::unique_ptr<HelpView> help_view_;
    std::unique_ptr<AboutView> about_view_;
    std::unique_ptr<SettingsView> settings_view_;
    std::vector<Page> pages_;
    std::unique_ptr<MemoryView> memory_view_;
    std::unique_ptr<NetDiskView> netdisk_view_;
    bool show_settings_ = false;
    bool grabbed_ = false;
    gint64 closed_by_press_us_ = 0;  // monotonic time of the last outside press that closed it
    int current_width_ = 420;
    int current_height_ = 500;
    guint idle_resize_id_ = 0;
    // The pages of this opening, the shown one last.
    std::vector<int> history_;
    // The point the popup opened at, and the size it was placed for.
    int anchor_x_ = 0;
    int anchor_y_ = 0;
    int placed_width_ = 0;
    int placed_height_ = 0;
    bool rounded_ = false;
    GdkScreen* screen_ = nullptr;  // whose compositing is followed
    gulong composited_handler_ = 0;
};
