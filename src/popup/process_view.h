// A page of the popup that lists processes: sortable columns, a selection,
// and an action bar that ends the selected process after a confirmation.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

#include "measure/process_service.h"

class SystemInfo;

class ProcessView {
public:
    enum class SortColumn { Name = 0, User = 1, Mem = 2, Cpu = 3 };

    // A 16-bit text foreground colour.
    struct TextColor {
        guint16 red, green, blue;
        bool operator==(const TextColor& o) const { return red == o.red && green == o.green && blue == o.blue; }
    };

    // user_only: show the hub's user_processes instead of top_processes.
    ProcessView(SystemInfo& info, bool user_only);
    ~ProcessView();
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    // Sorts rows by one key in the given direction; equal keys keep no
    // particular order.
    static void sortRows(std::vector<ProcessUsage>& rows, SortColumn col, bool ascending);
    // "1.5G" from 1024 MiB on, else whole MiB such as "512M".
    static std::string memoryText(double memory_mb);
    static std::string cpuText(double cpu_usage);
    static TextColor cpuColor(double cpu_usage);
    static TextColor grayColor(bool dark);
    static constexpr TextColor kMemColor{0x0000, 0xCCCC, 0xCCCC};

    // Column widths in pixels for the four header texts, given how wide each
    // header button must be to show its text with a sort mark. Together they
    // always fit the page when that is possible; the name column gives way.
    static std::array<int, 4> columnWidths(const std::array<int, 4>& header_needs);
    static constexpr std::array<int, 4> kBaseWidths{190, 70, 55, 55};
    // What the four columns may take together on a 520 px popup.
    static constexpr int kColumnsBudget = 464;

    // The widgets and state a test acts on or checks.
    GtkWidget* headerButton(SortColumn c) const { return header_btns_[static_cast<int>(c)]; }
    GtkWidget* listBox() const { return list_box_; }
    GtkWidget* actionBar() const { return action_bar_; }
    GtkWidget* actionLabel() const { return action_label_; }
    int selectedPid() const { return selected_pid_; }
    bool confirmMode() const { return confirm_mode_; }
    int processHandle() const { return pidfd_; }
    const std::array<int, 4>& columns() const { return col_width_; }

private:
    void updateSortIndicators();
    void rebuildList();
    void onProcessSelected(int pid, const std::string& name);
    void showActionBar();
    void hideActionBar();
    void takeProcessHandle(int pid, const std::string& name);
    void dropProcessHandle();
    void sendSignal(int sig);
    void addRow(const ProcessUsage& p, int index, PangoAttrList* gray);

    void onHeaderClicked(GtkButton* btn);
    gboolean onRowPress(GtkWidget* row, GdkEventButton* ev);
    void onTerminate(GtkButton* btn);
    void onKill(GtkButton* btn);
    void onYes(GtkButton* btn);
    void onNo(GtkButton* btn);

    SystemInfo& info_;
    bool user_only_;
    GtkWidget* container_ = nullptr;
    GtkWidget* list_box_ = nullptr;
    GtkWidget* action_bar_ = nullptr;
    GtkWidget* action_label_ = nullptr;
    int selected_pid_ = -1;
    std::string selected_name_;
    bool confirm_mode_ = false;
    bool confirm_kill_ = false;
    SortColumn sort_col_ = SortColumn::Cpu;
    bool sort_ascending_ = false;
    std::array<GtkWidget*, 4> header_btns_{};
    std::array<std::string, 4> header_base_;

    // A pidfd of the selected process, taken when it was selected, so a
    // signal can only reach that process and never a later one that got its
    // pid; -1 when nothing is selected or the process was already gone.
    int pidfd_ = -1;
    std::array<int, 4> col_width_ = kBaseWidths;
    int inset_ = 0;                   // of the header texts in their buttons
    std::vector<ProcessUsage> rows_;  // reused sorted copy of the hub's list

    // Text attributes shared by every row, made once.
    PangoAttrList* row_attrs_ = nullptr;
    PangoAttrList* gray_attrs_[2] = {nullptr, nullptr};  // light, dark
    PangoAttrList* mem_attrs_ = nullptr;
    PangoAttrList* cpu_attrs_[3] = {nullptr, nullptr, nullptr};  // green, yellow, red
    PangoAttrList* note_attrs_ = nullptr;
};
