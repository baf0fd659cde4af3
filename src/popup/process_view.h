// A page of the popup that lists processes: sortable columns, a selection,
// and an action bar that ends the selected process after a confirmation.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // One listed process: its last figures and its position in the list.
    // The texts its cells show are made when a cell is drawn, for the few
    // rows in sight, not kept for every process.
    struct Row {
        ProcessUsage p;
        size_t pos = 0;
        // Gone from the last snapshot while the pointer was over the list:
        // the row stays where it is until the pointer leaves.
        bool ended = false;
        // Made from a snapshot still being taken in: in the map, not yet in
        // the list shown.
        bool listed = true;
    };
    using RowMap = std::unordered_map<int, Row>;

    // What one snapshot changes in the rows shown.
    struct MergePlan {
        std::vector<int> removed;     // pids shown but not in the snapshot
        std::vector<size_t> added;    // snapshot positions of new pids
        std::vector<size_t> changed;  // snapshot positions whose figures or texts differ
        std::vector<size_t> renewed;  // of those, a pid taken over by a new process
    };
    // only_uid: the snapshot's processes of other users are left out, as if
    // they were not in it.
    static MergePlan planMerge(const RowMap& shown, const std::vector<ProcessUsage>& snapshot,
                               std::optional<uid_t> only_uid = std::nullopt);

    // user_only: show only the user's own processes (uid getuid()) of the
    // hub's top_processes.
    ProcessView(SystemInfo& info, bool user_only);
    ~ProcessView();
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    GtkWidget* widget() { return container_; }
    // Merges the hub's current list into the rows shown. A big one is taken
    // in over several idle slices (see kSliceRows); a call while those run
    // for the same list leaves them to finish.
    void update();
    // Rows of a snapshot taken in per main-loop slice: a first fill of
    // twenty thousand in one go would stall the panel and the popup.
    static constexpr size_t kSliceRows = 2000;
    // Whether a snapshot is still being taken in.
    bool taking() const { return intake_idle_ != 0; }

    // Whether a comes before b: by the column's key in the given direction,
    // names case-insensitively in the user's collation; equal keys by pid,
    // lowest first either way.
    static bool rowBefore(const ProcessUsage& a, const ProcessUsage& b, SortColumn col, bool ascending);
    static void sortRows(std::vector<ProcessUsage>& rows, SortColumn col, bool ascending);
    // "1.5G" from 1024 MiB on, else whole MiB such as "512M".
    static std::string memoryText(double memory_mb);
    static std::string cpuText(double cpu_usage);
    static TextColor cpuColor(double cpu_usage);
    static TextColor grayColor(bool dark);
    static constexpr TextColor kMemColor{0x0000, 0xCCCC, 0xCCCC};
    // The tooltip of a row: command line (the name in brackets when it has
    // none, as for kernel threads), user, start time and threads.
    static std::string tooltipText(const ProcessUsage& p, const std::string& cmdline);
    // A /proc/<pid>/cmdline text as one line: NULs as blanks, controls out.
    static std::string commandLine(std::string_view raw);

    // Column widths in pixels for the four header texts, given how wide each
    // header button must be to show its text with a sort mark. Together they
    // always fit the page when that is possible; the name column gives way.
    static std::array<int, 4> columnWidths(const std::array<int, 4>& header_needs);
    static constexpr std::array<int, 4> kBaseWidths{190, 70, 55, 55};
    // What the four columns may take together on a 520 px popup.
    static constexpr int kColumnsBudget = 464;

    // Model columns.
    enum { kColPid, kColName, kColUser, kColMem, kColCpu, kColCount };

    // The widgets and state a test acts on or checks.
    GtkWidget* headerButton(SortColumn c) const { return header_btns_[static_cast<int>(c)]; }
    GtkWidget* treeView() const { return tree_; }
    GtkTreeModel* model() const { return model_; }
    GtkWidget* emptyNote() const { return note_; }
    GtkWidget* actionBar() const { return action_bar_; }
    GtkWidget* actionLabel() const { return action_label_; }
    int selectedPid() const { return selected_pid_; }
    bool confirmMode() const { return confirm_mode_; }
    int processHandle() const { return pidfd_; }
    const std::array<int, 4>& columns() const { return col_width_; }
    // The pids in the order shown.
    std::vector<int> shownPids() const;
    // Presses the row of pid as a click would; false when it is not listed.
    bool pressRow(int pid);
    // A test sets whether the pointer counts as over the list.
    void setPointerOverride(int over) { pointer_override_ = over; }

private:
    void updateSortIndicators();
    const std::vector<ProcessUsage>& hubList() const;
    void applyList(const std::vector<ProcessUsage>& list);
    // Applies up to budget of the plan's changed and added rows: changed
    // ones in place, added ones into the map, not yet listed (unlisted_).
    // True when all are done.
    bool takeRows(const std::vector<ProcessUsage>& list, size_t budget);
    void finishList(const std::vector<ProcessUsage>& list);
    void onIntakeSlice();
    void cancelIntake();
    void setRow(Row& row, const ProcessUsage& p);
    void fillDetached();
    bool dropEndedRows();
    void sortRowsShown();
    // One row's sort key; pos is its place in the rows sorted.
    struct SortKey {
        double number;
        const std::string* text;
        const std::string* tie;
        int pid;
        size_t pos;
    };
    // keys: the rows' positions in the column's order, as rowBefore orders.
    static void sortPositions(const std::vector<Row*>& rows, SortColumn col, bool ascending,
                              std::vector<SortKey>& keys);
    void reannounceVisibleRows();
    GtkTreeIter iterOf(const Row& row) const;
    void syncSelection();
    bool pointerOverList() const;
    void onProcessSelected(int pid, const std::string& name, uint64_t start_ticks);
    void showActionBar();
    void hideActionBar();
    void takeProcessHandle(int pid, const std::string& name, uint64_t start_ticks);
    void dropProcessHandle();
    void sendSignal(int sig);
    void setupColumns();

    void onHeaderClicked(GtkButton* btn);
    gboolean onTreePress(GtkWidget* tree, GdkEventButton* ev);
    gboolean onTreeLeave(GtkWidget* tree, GdkEventCrossing* ev);
    gboolean onQueryTooltip(GtkWidget* tree, gint x, gint y, gboolean keyboard, GtkTooltip* tip);
    void onTerminate(GtkButton* btn);
    void onKill(GtkButton* btn);
    void onYes(GtkButton* btn);
    void onNo(GtkButton* btn);
    static void drawNumber(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer self);
    static void drawUser(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer self);
    static void drawMem(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer self);
    static void drawCpu(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer self);

    SystemInfo& info_;
    bool user_only_;
    uid_t own_uid_;
    GtkWidget* container_ = nullptr;
    GtkWidget* tree_ = nullptr;
    // A list model over order_: the view asks it only for the rows it draws,
    // and a new order is one permutation of positions.
    GtkTreeModel* model_ = nullptr;
    GtkWidget* note_ = nullptr;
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
    int number_width_ = 0;
    int row_height_ = 0;

    RowMap rows_;
    std::vector<Row*> order_;  // in the order shown
    bool unsorted_ = false;    // order_ held still under the pointer
    int pointer_override_ = -1;
    // Reused from refresh to refresh.
    std::vector<SortKey> sort_keys_;
    std::vector<int> new_order_;
    std::vector<Row*> sorted_;
    std::vector<int> gone_pos_;
    std::vector<int> gone_pids_;

    // The snapshot being taken in: the hub's list it was planned on (told
    // by its buffer and size: the hub replaces a list, never edits it), the
    // plan, how far it got, and the pids of the new rows made so far.
    MergePlan plan_;
    const ProcessUsage* intake_data_ = nullptr;
    size_t intake_size_ = 0;
    size_t next_changed_ = 0;
    size_t next_added_ = 0;
    std::vector<int> unlisted_;
    guint intake_idle_ = 0;
};
