#include "popup/process_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/i18n_data.h"
#include "config/l10n.h"
#include "gtk_test_util.h"
#include "measure/system_info.h"
#include "popup/theme.h"
#include "test_util.h"

using Col = ProcessView::SortColumn;

namespace {

// Pids above the kernel's largest pid_max: rows that no process can match.
constexpr int kNoPid1 = 5000001;
constexpr int kNoPid2 = 5000002;

SystemInfo& hub() {
    static SystemInfo si("/nonexistent-root");
    return si;
}

class ProcessViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        L10n::setLanguage("en");
        set_active_dark(false);
        hub().top_processes.clear();
    }
};

std::vector<int> rows(const ProcessView& v) { return v.shownPids(); }

std::string text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// One drawn cell: its text and its foreground when one is set.
struct Cell {
    std::string text;
    std::optional<ProcessView::TextColor> colour;
};

// The cells of the row at index as the tree draws them: number, name, user,
// memory, CPU.
std::vector<Cell> cells(const ProcessView& v, int index) {
    std::vector<Cell> out;
    GtkTreeModel* m = v.model();
    GtkTreeIter it;
    if (!gtk_tree_model_iter_nth_child(m, &it, nullptr, index)) return out;
    for (int c = 0; c < 5; ++c) {
        GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(v.treeView()), c);
        gtk_tree_view_column_cell_set_cell_data(col, m, &it, FALSE, FALSE);
        GList* rs = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
        gchar* t = nullptr;
        GdkRGBA* fg = nullptr;
        gboolean fg_set = FALSE;
        g_object_get(rs->data, "text", &t, "foreground-rgba", &fg, "foreground-set", &fg_set, nullptr);
        Cell cell{t ? t : "", std::nullopt};
        if (fg_set && fg)
            cell.colour = ProcessView::TextColor{static_cast<guint16>(fg->red * 65535 + 0.5),
                                                 static_cast<guint16>(fg->green * 65535 + 0.5),
                                                 static_cast<guint16>(fg->blue * 65535 + 0.5)};
        g_free(t);
        if (fg) gdk_rgba_free(fg);
        g_list_free(rs);
        out.push_back(cell);
    }
    return out;
}

std::vector<std::string> rowTexts(const ProcessView& v, int index) {
    std::vector<std::string> out;
    for (const Cell& c : cells(v, index)) out.push_back(c.text);
    return out;
}

int indexOf(const ProcessView& v, int pid) {
    auto r = rows(v);
    auto it = std::find(r.begin(), r.end(), pid);
    return it == r.end() ? -1 : static_cast<int>(it - r.begin());
}

std::string headerText(const ProcessView& v, Col c) { return text(gtk_bin_get_child(GTK_BIN(v.headerButton(c)))); }

void pressPid(ProcessView& v, int pid) { EXPECT_TRUE(v.pressRow(pid)) << "no row for pid " << pid; }

GtkWidget* barButton(const ProcessView& v, const char* key) {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(v.actionBar()), key));
}

void click(const ProcessView& v, const char* key) { gtk_button_clicked(GTK_BUTTON(barButton(v, key))); }

// The action bar as a user sees it: "" when hidden, else its text and the
// visible buttons.
std::string bar(const ProcessView& v) {
    if (!gtk_widget_get_visible(v.actionBar())) return "";
    std::string out = text(v.actionLabel());
    for (const char* key : {"yes_btn", "no_btn", "term_btn", "kill_btn"})
        if (gtk_widget_get_visible(barButton(v, key))) out += std::string(" [") + key + "]";
    return out;
}

bool highlighted(const ProcessView& v, int pid) {
    GtkTreeIter it;
    const int i = indexOf(v, pid);
    if (i < 0 || !gtk_tree_model_iter_nth_child(v.model(), &it, nullptr, i)) return false;
    return gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(v.treeView())), &it);
}

// Runs the main loop until the page has taken in its snapshot; the number of
// main-loop iterations it took.
int finishIntake(ProcessView& v) {
    int turns = 0;
    for (; v.taking() && turns < 1000; ++turns) g_main_context_iteration(nullptr, TRUE);
    return turns;
}

ProcessUsage proc(int pid, const std::string& name, double cpu = 0, double mem = 1, const std::string& user = "root") {
    ProcessUsage p;
    p.pid = pid;
    p.name = name;
    p.user = user;
    p.cpu_usage = cpu;
    p.memory_mb = mem;
    p.name_key = processNameKey(name);
    return p;
}

// A child that runs `sleep`, once it has become it.
pid_t spawnSleep() {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 200 && testutil::readFile(comm) != "sleep\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pid;
}

// The signal that ended child, or 0 when it is still running after timeout_ms.
int endedBy(pid_t child, int timeout_ms = 3000) {
    for (int i = 0; i < timeout_ms / 5; ++i) {
        int status = 0;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

void reap(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

bool fdOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// The process a pidfd stands for, from its fdinfo; 0 when fd is none.
int handlePid(int fd) {
    if (fd < 0) return 0;
    std::string info = testutil::readFile("/proc/self/fdinfo/" + std::to_string(fd));
    auto at = info.find("\nPid:\t");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// How many pidfds this process holds.
int openPidfds() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string() == "anon_inode:[pidfd]") ++n;
    }
    return n;
}

}  // namespace

TEST_F(ProcessViewTest, CollectingDataBeforeTheFirstSample) {
    for (bool user_only : {false, true}) {
        ProcessView v(hub(), user_only);
        v.update();
        EXPECT_TRUE(rows(v).empty());
        EXPECT_EQ(text(v.emptyNote()), "Collecting data...");
        EXPECT_TRUE(gtk_widget_get_visible(v.emptyNote()));
        EXPECT_FALSE(gtk_widget_get_visible(v.actionBar()));
    }
}

TEST_F(ProcessViewTest, RowsShowTheirListSortedWithTextsAndColours) {
    // One list for both pages: "My Processes" shows the rows of our uid.
    const uid_t other = getuid() + 1;
    hub().top_processes = {proc(10, "idle", 0.4, 0.4), proc(11, "busy", 100, 1536),
                           proc(12, "half", 50, 1023.6, "alice"), proc(20, "mine", 0.1, 1)};
    for (ProcessUsage& p : hub().top_processes) p.uid = p.pid == 20 ? getuid() : other;
    ProcessView all(hub(), false), mine(hub(), true);
    all.update();
    mine.update();
    EXPECT_FALSE(gtk_widget_get_visible(all.emptyNote()));

    ASSERT_EQ(rows(all).size(), 4u);
    EXPECT_EQ(rowTexts(all, 0), (std::vector<std::string>{"1", "busy", "root", "1.5G", "100.0"}));
    EXPECT_EQ(rowTexts(all, 1), (std::vector<std::string>{"2", "half", "alice", "1024M", "50.0"}));
    EXPECT_EQ(rowTexts(all, 2), (std::vector<std::string>{"3", "idle", "root", "0M", "0.4"}));
    auto c = cells(all, 0);
    EXPECT_TRUE(c[0].colour == ProcessView::grayColor(false));
    EXPECT_FALSE(c[1].colour.has_value());  // theme text colour
    EXPECT_TRUE(c[2].colour == ProcessView::grayColor(false));
    EXPECT_TRUE(c[3].colour == ProcessView::kMemColor);
    EXPECT_TRUE(c[4].colour == ProcessView::cpuColor(100));
    EXPECT_TRUE(cells(all, 1)[4].colour == ProcessView::cpuColor(50));
    EXPECT_TRUE(cells(all, 2)[4].colour == ProcessView::cpuColor(0));

    ASSERT_EQ(rows(mine).size(), 1u);
    EXPECT_EQ(rowTexts(mine, 0)[1], "mine");

    // The grey follows the palette in force when the row is drawn.
    set_active_dark(true);
    EXPECT_TRUE(cells(all, 0)[2].colour == ProcessView::grayColor(true));
    set_active_dark(false);

    // Every process is listed, however many.
    hub().top_processes.clear();
    for (int i = 0; i < 3000; ++i) hub().top_processes.push_back(proc(100 + i, "p", i % 7));
    all.update();
    finishIntake(all);
    EXPECT_EQ(rows(all).size(), 3000u);
    EXPECT_EQ(rowTexts(all, 2999)[0], "3000");
}

// A refresh merges into the rows by pid: rows are updated in place, added
// and removed, the sort is kept and the selection follows its pid; a selected
// process that ends takes the selection and the bar with it.
TEST_F(ProcessViewTest, RefreshMergesByPidAndKeepsTheSelection) {
    hub().top_processes = {proc(kNoPid1, "alpha", 5, 10), proc(kNoPid2, "beta", 1, 600), proc(7000001, "gamma", 3)};
    ProcessView v(hub(), false);
    v.update();
    EXPECT_EQ(rows(v), (std::vector<int>{kNoPid1, 7000001, kNoPid2}));
    pressPid(v, kNoPid2);
    EXPECT_TRUE(highlighted(v, kNoPid2));

    // beta becomes the busiest: it moves up, still selected; gamma ends, a
    // newcomer joins.
    hub().top_processes = {proc(kNoPid1, "alpha", 5, 10), proc(kNoPid2, "beta", 9, 600), proc(7000002, "delta", 4)};
    v.update();
    EXPECT_EQ(rows(v), (std::vector<int>{kNoPid2, kNoPid1, 7000002}));
    EXPECT_EQ(v.selectedPid(), kNoPid2);
    EXPECT_TRUE(highlighted(v, kNoPid2));
    EXPECT_EQ(rowTexts(v, 0)[4], "9.0");

    // Sorted by memory over the whole set.
    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Mem)));
    EXPECT_EQ(rows(v).front(), kNoPid2);

    // Under the pointer the rows stay where they are: figures change in
    // place, newcomers go last, an ended process keeps its row until the
    // pointer leaves, but its selection goes at once.
    v.setPointerOverride(1);
    const auto before = rows(v);
    hub().top_processes = {proc(kNoPid1, "alpha", 5, 900), proc(7000002, "delta", 4), proc(7000003, "eps", 50, 5)};
    v.update();
    auto held = rows(v);
    EXPECT_EQ(std::vector<int>(held.begin(), held.begin() + 3), before);
    EXPECT_EQ(held.back(), 7000003);
    EXPECT_EQ(v.selectedPid(), -1);
    EXPECT_EQ(bar(v), "");
    EXPECT_FALSE(v.pressRow(kNoPid2)) << "an ended row cannot be selected";
    v.setPointerOverride(0);
    v.update();
    EXPECT_EQ(rows(v), (std::vector<int>{kNoPid1, 7000003, 7000002}));

    // The same pid as a new process: the selection does not pass to it.
    pressPid(v, 7000002);
    ProcessUsage renewed = proc(7000002, "zeta", 4);
    renewed.start_time = 12345;
    hub().top_processes = {proc(kNoPid1, "alpha", 5, 900), renewed};
    v.update();
    EXPECT_EQ(v.selectedPid(), -1);
    EXPECT_EQ(rowTexts(v, indexOf(v, 7000002))[1], "zeta");
}

// A snapshot of many rows is taken in over several main-loop turns, with
// other sources running between them, and lands as a small one would: in
// the sort shown, the selection on its pid. A newer snapshot while one is
// taken in replaces it; the same one again does not start it over.
TEST_F(ProcessViewTest, BigSnapshotIsTakenInSlices) {
    const int n = static_cast<int>(ProcessView::kSliceRows) * 4 + 7;
    auto big = [n](double shift) {
        std::vector<ProcessUsage> list;
        for (int i = 0; i < n; ++i) list.push_back(proc(kNoPid1 + i, "p", std::fmod(i * 7.5 + shift, 300.0)));
        return list;
    };
    auto busiestFirst = [](const std::vector<ProcessUsage>& list) {
        std::vector<ProcessUsage> sorted = list;
        ProcessView::sortRows(sorted, Col::Cpu, false);
        std::vector<int> pids;
        for (const auto& p : sorted) pids.push_back(p.pid);
        return pids;
    };
    hub().top_processes = big(0);
    ProcessView v(hub(), false);
    int between = 0;
    // At the slices' own priority: anything more urgent runs before them anyway.
    const guint beat = g_idle_add(
        [](gpointer n) -> gboolean {
            ++*static_cast<int*>(n);
            return G_SOURCE_CONTINUE;
        },
        &between);
    v.update();
    EXPECT_TRUE(v.taking());
    EXPECT_TRUE(rows(v).empty()) << "nothing is listed before the snapshot is in";
    EXPECT_GT(finishIntake(v), 1);
    EXPECT_GE(between, 3) << "other sources run between the slices";
    g_source_remove(beat);
    EXPECT_EQ(rows(v), busiestFirst(hub().top_processes));

    // Every figure changes: taken in slices again, the selection stays on
    // its pid; the same list asked for again mid-way does not start over.
    const int chosen = kNoPid1 + 11;
    pressPid(v, chosen);
    hub().top_processes = big(40);
    v.update();
    EXPECT_TRUE(v.taking());
    g_main_context_iteration(nullptr, TRUE);
    v.update();
    finishIntake(v);
    EXPECT_EQ(rows(v), busiestFirst(hub().top_processes));
    EXPECT_EQ(v.selectedPid(), chosen);
    EXPECT_TRUE(highlighted(v, chosen));

    // A newer snapshot mid-way, in which the selected process has ended.
    hub().top_processes = big(80);
    v.update();
    g_main_context_iteration(nullptr, TRUE);
    std::vector<ProcessUsage> newer = big(120);
    newer.erase(newer.begin() + 11);
    hub().top_processes = std::move(newer);
    finishIntake(v);
    EXPECT_EQ(rows(v), busiestFirst(hub().top_processes));
    EXPECT_EQ(v.selectedPid(), -1);
    EXPECT_EQ(bar(v), "");
}

// A process chooses its own name: it is shown as plain text, with control
// characters as blanks, in the row and the action bar.
TEST_F(ProcessViewTest, OutsideNamesArePlainText) {
    hub().top_processes = {proc(kNoPid1, "a)\nb<b>x</b>", 1, 1, "ev\x1Bil&amp;")};
    ProcessView v(hub(), false);
    v.update();
    auto c = cells(v, 0);
    EXPECT_EQ(c[1].text, "a) b<b>x</b>");
    EXPECT_EQ(c[2].text, "ev il&amp;");
    pressPid(v, kNoPid1);
    EXPECT_EQ(text(v.actionLabel()), "a) b<b>x</b> (5000001)");
    click(v, "kill_btn");
    EXPECT_EQ(text(v.actionLabel()), "Kill a) b<b>x</b>?");
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(v.actionLabel())));
}

// A real press on a drawn row selects it; long names are cut in the font
// they are drawn in, and the columns line up with their headers.
TEST_F(ProcessViewTest, DrawnRowsPressesAndTooltips) {
    hub().top_processes = {proc(getpid(), "kworker/u60:3-kvfree_rcu_reclaim", 1, 1, "a-very-long-user-name"),
                           proc(kNoPid2, "x", 0, 1)};
    ProcessView v(hub(), false);
    GtkWidget* win = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(win), v.widget());
    gtk_widget_set_size_request(win, 508, 500);
    v.update();
    gtk_widget_show_all(win);
    testutil::drainEvents();

    // Each column starts where its header button starts (the name column
    // takes the gap before it) and the row is no wider than the header row.
    // In the page's coordinates.
    auto xOf = [&](GtkWidget* w, int x) {
        int px = 0, py = 0;
        gtk_widget_translate_coordinates(w, v.widget(), x, 0, &px, &py);
        return px;
    };
    GtkTreePath* first = gtk_tree_path_new_first();
    int x_end = 0;
    for (int c = 1; c < 5; ++c) {
        GdkRectangle cell{};
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(v.treeView()), first,
                                    gtk_tree_view_get_column(GTK_TREE_VIEW(v.treeView()), c), &cell);
        GtkWidget* b = v.headerButton(static_cast<Col>(c - 1));
        const int lead[5] = {0, -4, 0, 0, -4};  // the header gaps the columns take in
        EXPECT_EQ(xOf(v.treeView(), cell.x), xOf(b, 0) + lead[c]) << "column " << c;
        x_end = cell.x + cell.width;
    }
    // Five-digit row numbers and a line of text fit, in the rows' font.
    {
        PangoLayout* l = gtk_widget_create_pango_layout(v.treeView(), "99999");
        PangoFontDescription* font = pango_font_description_from_string("monospace 8");
        pango_layout_set_font_description(l, font);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(l, &w, &h);
        pango_font_description_free(font);
        g_object_unref(l);
        GdkRectangle number{};
        gtk_tree_view_get_cell_area(GTK_TREE_VIEW(v.treeView()), first,
                                    gtk_tree_view_get_column(GTK_TREE_VIEW(v.treeView()), 0), &number);
        EXPECT_GE(number.width, w);
        EXPECT_GE(number.height, h);
    }
    gtk_tree_path_free(first);
    EXPECT_EQ(xOf(v.treeView(), x_end),
              xOf(v.headerButton(Col::Cpu), gtk_widget_get_allocated_width(v.headerButton(Col::Cpu))));

    // The bin window's first row, clicked.
    GdkRectangle r0{};
    GtkTreePath* p0 = gtk_tree_path_new_first();
    gtk_tree_view_get_background_area(GTK_TREE_VIEW(v.treeView()), p0, nullptr, &r0);
    gtk_tree_path_free(p0);
    GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(v.treeView()))));
    e->button.button = 1;
    e->button.x = 30;
    e->button.y = r0.y + r0.height / 2.0;
    gboolean handled = FALSE;
    g_signal_emit_by_name(v.treeView(), "button-press-event", e, &handled);
    gdk_event_free(e);
    EXPECT_TRUE(handled);
    EXPECT_EQ(v.selectedPid(), getpid());

    // Its tooltip: the command line, the user, the threads.
    int wx = 0, wy = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(v.treeView()), 30, r0.y + 2, &wx, &wy);
    GObject* tip = G_OBJECT(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    g_signal_emit_by_name(v.treeView(), "query-tooltip", wx, wy, FALSE, tip, &shown);
    g_object_unref(tip);
    EXPECT_TRUE(shown);
    gtk_container_remove(GTK_CONTAINER(win), v.widget());
    gtk_widget_destroy(win);
}

TEST_F(ProcessViewTest, HeaderClicksSortAndMoveTheMark) {
    hub().top_processes = {proc(1, "bb", 5), proc(2, "Cc", 1), proc(3, "aa", 9)};
    ProcessView v(hub(), false);
    v.update();
    auto names = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < rows(v).size(); ++i) out.push_back(rowTexts(v, static_cast<int>(i))[1]);
        return out;
    };
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU% \u25BC");
    EXPECT_EQ(headerText(v, Col::Name), "Process");
    EXPECT_EQ(names(), (std::vector<std::string>{"aa", "bb", "Cc"}));

    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Cpu)));
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU% \u25B2");
    EXPECT_EQ(names(), (std::vector<std::string>{"Cc", "bb", "aa"}));

    // Names without regard to case.
    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Name)));
    EXPECT_EQ(headerText(v, Col::Name), "Process \u25BC");
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU%");
    EXPECT_EQ(names(), (std::vector<std::string>{"Cc", "bb", "aa"}));
    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Name)));
    EXPECT_EQ(names(), (std::vector<std::string>{"aa", "bb", "Cc"}));
    EXPECT_EQ(headerText(v, Col::User), "User");
    EXPECT_EQ(headerText(v, Col::Mem), "Mem");
}

TEST_F(ProcessViewTest, SelectionStateMachine) {
    hub().top_processes = {proc(kNoPid1, "alpha", 2), proc(kNoPid2, "beta", 1)};
    ProcessView v(hub(), false);
    v.update();
    const std::string selA = "alpha (5000001) [term_btn] [kill_btn]";
    const std::string selB = "beta (5000002) [term_btn] [kill_btn]";
    struct Step {
        std::string action;
        std::string bar;
        int selected;
    };
    const Step steps[] = {
        {"", "", -1},
        {"pressA", selA, kNoPid1},
        {"terminate", "Terminate alpha? [yes_btn] [no_btn]", kNoPid1},
        {"no", selA, kNoPid1},
        {"kill", "Kill alpha? [yes_btn] [no_btn]", kNoPid1},
        {"pressB", selB, kNoPid2},  // another row, from confirming
        {"update", selB, kNoPid2},
        {"sortName", selB, kNoPid2},
        {"emptyList", "", -1},  // the process ended
        {"fullList", "", -1},
        {"pressB", selB, kNoPid2},
        {"pressB", "", -1},  // the same row again
        {"pressA", selA, kNoPid1},
        {"kill", "Kill alpha? [yes_btn] [no_btn]", kNoPid1},
        {"pressA", "", -1},  // from confirming, too
        {"pressA", selA, kNoPid1},
        {"terminate", "Terminate alpha? [yes_btn] [no_btn]", kNoPid1},
        {"yes", "", -1},
        {"pressB", selB, kNoPid2},
    };
    const auto list = hub().top_processes;
    for (const Step& s : steps) {
        if (s.action == "pressA") pressPid(v, kNoPid1);
        else if (s.action == "pressB") pressPid(v, kNoPid2);
        else if (s.action == "terminate") click(v, "term_btn");
        else if (s.action == "kill") click(v, "kill_btn");
        else if (s.action == "yes") click(v, "yes_btn");
        else if (s.action == "no") click(v, "no_btn");
        else if (s.action == "update") v.update();
        else if (s.action == "sortName") gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Name)));
        else if (s.action == "emptyList") {
            hub().top_processes.clear();
            v.update();
        } else if (s.action == "fullList") {
            hub().top_processes = list;
            v.update();
        }
        EXPECT_EQ(bar(v), s.bar) << "after " << s.action;
        EXPECT_EQ(v.selectedPid(), s.selected) << "after " << s.action;
    }
    // The highlight follows the selection at once.
    EXPECT_TRUE(highlighted(v, kNoPid2));
    pressPid(v, kNoPid1);
    EXPECT_FALSE(highlighted(v, kNoPid2));
    EXPECT_TRUE(highlighted(v, kNoPid1));
}

// Terminate and kill reach the chosen process through the handle taken at
// selection; the handle is close-on-exec and closed when the selection ends.
TEST_F(ProcessViewTest, TerminateAndKillEndTheChosenProcess) {
    for (auto [button, sig] : {std::pair{"term_btn", SIGTERM}, std::pair{"kill_btn", SIGKILL}}) {
        pid_t child = spawnSleep();
        hub().top_processes = {proc(child, "sleep")};
        ProcessView v(hub(), false);
        v.update();
        pressPid(v, child);
        const int fd = v.processHandle();
        ASSERT_TRUE(fdOpen(fd));
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        click(v, button);
        EXPECT_EQ(endedBy(child, 200), 0) << "no signal before the confirmation";
        click(v, "yes_btn");
        EXPECT_EQ(endedBy(child), sig);
        EXPECT_EQ(bar(v), "");
        EXPECT_FALSE(fdOpen(fd));
    }
}

TEST_F(ProcessViewTest, HandleIsClosedOnEveryWayOut) {
    pid_t a = spawnSleep(), b = spawnSleep();
    hub().top_processes = {proc(a, "sleep"), proc(b, "sleep")};
    auto v = std::make_unique<ProcessView>(hub(), false);
    v->update();
    pressPid(*v, a);
    EXPECT_EQ(handlePid(v->processHandle()), a);
    pressPid(*v, b);  // another row: a handle of b only
    EXPECT_EQ(handlePid(v->processHandle()), b);
    EXPECT_EQ(openPidfds(), 1);
    const int fb = v->processHandle();
    pressPid(*v, b);  // deselected
    EXPECT_FALSE(fdOpen(fb));
    EXPECT_EQ(v->processHandle(), -1);
    pressPid(*v, a);
    const int fa = v->processHandle();
    ASSERT_TRUE(fdOpen(fa));
    v.reset();  // the page goes
    EXPECT_FALSE(fdOpen(fa));
    EXPECT_EQ(openPidfds(), 0);
    EXPECT_EQ(endedBy(a, 50), 0);
    EXPECT_EQ(endedBy(b, 50), 0);
    reap(a);
    reap(b);
}

// A row is up to one refresh old; once its process has ended, nothing is
// signalled, whether it ended before the selection or after it.
TEST_F(ProcessViewTest, EndedProcessIsNeverSignalled) {
    pid_t gone = spawnSleep();
    reap(gone);
    hub().top_processes = {proc(gone, "sleep"), proc(getpid(), "sleep"), proc(0, "sleep"), proc(-5, "sleep")};
    ProcessView v(hub(), false);
    v.update();
    // Gone, or the pid now names another program: no handle.
    for (int pid : {static_cast<int>(gone), static_cast<int>(getpid()), 0, -5}) {
        pressPid(v, pid);
        EXPECT_EQ(v.processHandle(), -1) << pid;
        click(v, "kill_btn");
        click(v, "yes_btn");
        EXPECT_EQ(bar(v), "");
    }

    pid_t child = spawnSleep();
    hub().top_processes = {proc(child, "sleep")};
    v.update();
    pressPid(v, child);
    ASSERT_GE(v.processHandle(), 0);
    click(v, "term_btn");
    reap(child);
    click(v, "yes_btn");
    EXPECT_EQ(bar(v), "");
    EXPECT_EQ(v.selectedPid(), -1);
}

// Another user's process refuses the signal: the bar closes as usual and the
// process lives on.
TEST_F(ProcessViewTest, RefusedSignalClosesTheBar) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    pid_t child = spawnSleep();
    hub().top_processes = {proc(child, "sleep")};
    ProcessView v(hub(), false);
    v.update();
    // Keep root as the saved uid to come back.
    ASSERT_EQ(setresuid(65534, 65534, 0), 0);
    pressPid(v, child);
    const int handle = v.processHandle();
    click(v, "kill_btn");
    click(v, "yes_btn");
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    EXPECT_GE(handle, 0) << "another user's process is still the one selected";
    EXPECT_EQ(bar(v), "");
    EXPECT_EQ(endedBy(child, 100), 0);
    reap(child);
}

// Runs the named test again as pid 1 of a private pid namespace, where
// ns_last_pid chooses the next pid, so that a pid's reuse is certain. True
// inside that namespace: the caller then runs the test's body.
bool inOwnPidNamespace(const char* test) {
    if (std::getenv("TREVANTO_IN_PID_NS")) return true;
    if (geteuid() != 0) {
        std::printf("skipped %s: needs root for a pid namespace\n", test);
        return false;
    }
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The test runs in a private mount namespace already; "/" may not be a
    // mount point there (a chroot), so its propagation stays.
    std::string cmd = "TREVANTO_IN_PID_NS=1 unshare --pid --fork --mount-proc --propagation unchanged '" + self +
                      "' --gtest_filter=" + test + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_TRUE(p);
    if (!p) return false;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    if (out.find("unshare failed") != std::string::npos) {
        std::printf("skipped %s: %s\n", test, out.c_str());
        return false;
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return false;
}

// The next process made gets pid.
void nextPidIs(pid_t pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << pid - 1;
}

// The pid of the selected process passes to a newcomer before the user
// confirms.
TEST_F(ProcessViewTest, NewcomerWithTheSelectedPidIsLeftAlone) {
    if (!inOwnPidNamespace("ProcessViewTest.NewcomerWithTheSelectedPidIsLeftAlone")) return;
    ASSERT_EQ(getpid(), 1);
    pid_t old = spawnSleep();
    hub().top_processes = {proc(old, "sleep")};
    ProcessView v(hub(), false);
    v.update();
    pressPid(v, old);
    ASSERT_GE(v.processHandle(), 0);
    click(v, "kill_btn");
    reap(old);
    nextPidIs(old);
    pid_t newcomer = spawnSleep();
    ASSERT_EQ(newcomer, old) << "the pid was not reused";
    click(v, "yes_btn");
    EXPECT_EQ(bar(v), "");
    EXPECT_EQ(endedBy(newcomer, 300), 0) << "the newcomer was signalled";
    reap(newcomer);
}

// The listed process ends and its pid passes to a newcomer, of the same
// name or another, before the user presses its row: the row's kill reaches
// no one.
TEST_F(ProcessViewTest, NewcomerWithAListedPidIsNotTheOneSelected) {
    if (!inOwnPidNamespace("ProcessViewTest.NewcomerWithAListedPidIsNotTheOneSelected")) return;
    ASSERT_EQ(getpid(), 1);
    for (const bool same_name : {true, false}) {
        SCOPED_TRACE(same_name ? "same name" : "another name");
        pid_t old = spawnSleep();
        ProcessUsage row = proc(old, "sleep");
        const std::string stat = testutil::readFile("/proc/" + std::to_string(old) + "/stat");
        auto st = parsePidStat(stat);
        ASSERT_TRUE(st);
        row.start_ticks = st->start_ticks;
        hub().top_processes = {row};
        ProcessView v(hub(), false);
        v.update();
        reap(old);
        // A clock tick later, so the newcomer's start differs.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        nextPidIs(old);
        pid_t newcomer = 0;
        if (same_name) {
            newcomer = spawnSleep();
        } else {
            newcomer = fork();
            if (newcomer == 0) {
                prctl(PR_SET_NAME, "newcomer");
                pause();
                _exit(0);
            }
        }
        ASSERT_EQ(newcomer, old) << "the pid was not reused";
        pressPid(v, old);
        EXPECT_LT(v.processHandle(), 0) << "a handle on the newcomer";
        click(v, "kill_btn");
        click(v, "yes_btn");
        EXPECT_EQ(endedBy(newcomer, 300), 0) << "the newcomer was signalled";
        reap(newcomer);
    }
}

// Every column is at least as wide as its translated header with either
// sort mark, and the page still fits the 520 px popup (508 px inside its
// border), in every language, with long names in the rows.
TEST_F(ProcessViewTest, TranslatedHeadersFitTheirColumnsAndThePage) {
    for (int i = 0; i < 20; ++i)
        hub().top_processes.push_back(
            proc(100 + i, "a_rather_long_process_name", 150.5, 20480, "a_rather_long_user_name"));
    const char* names[4] = {"Process", "User", "Mem", "CPU"};
    int widest[4] = {0, 0, 0, 0}, widest_col[4] = {0, 0, 0, 0};
    std::string widest_lang[4];
    for (const auto& lang : L10n::available()) {
        L10n::setLanguage(lang.code);
        ProcessView v(hub(), false);
        v.update();
        gtk_widget_show_all(v.widget());
        for (int c = 0; c < 4; ++c) {
            GtkWidget* btn = v.headerButton(static_cast<Col>(c));
            for (int twice = 0; twice < 2; ++twice) {  // descending, then ascending mark
                gtk_button_clicked(GTK_BUTTON(btn));
                int nat = 0, text_nat = 0;
                gtk_widget_get_preferred_width(btn, nullptr, &nat);
                gtk_widget_get_preferred_width(gtk_bin_get_child(GTK_BIN(btn)), nullptr, &text_nat);
                EXPECT_LE(nat, v.columns()[c]) << lang.code << " " << names[c];
                // Measured in real glyphs, not in boxes for missing ones.
                GtkWidget* label = gtk_bin_get_child(GTK_BIN(btn));
                EXPECT_EQ(pango_layout_get_unknown_glyphs_count(gtk_label_get_layout(GTK_LABEL(label))), 0)
                    << lang.code << " " << names[c] << ": a font is missing";
                if (text_nat > widest[c]) {
                    widest[c] = text_nat;
                    widest_lang[c] = lang.code;
                    widest_col[c] = v.columns()[c];
                }
            }
        }
        int min = 0, nat = 0;
        gtk_widget_get_preferred_width(v.widget(), &min, &nat);
        EXPECT_LE(nat, 508) << lang.code;
        // The row's columns take the header widths (and the header row's
        // gaps).
        for (int k = 0; k < 4; ++k) {
            GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(v.treeView()), k + 1);
            const int gaps = k == 0 ? 8 : k == 2 ? 0 : 4;
            EXPECT_EQ(gtk_tree_view_column_get_fixed_width(col), v.columns()[k] + gaps) << lang.code << " " << names[k];
        }
    }
    for (int c = 0; c < 4; ++c)
        std::printf("widest %s header with its mark: %s, %d px of text, column %d px\n", names[c],
                    widest_lang[c].c_str(), widest[c], widest_col[c]);
    // Some headers need more than the plain widths: the columns grew for them.
    EXPECT_GT(widest_col[1], ProcessView::kBaseWidths[1]);
    EXPECT_GT(widest_col[2], ProcessView::kBaseWidths[2]);
    L10n::setLanguage("en");
}

// Every text of the catalogue, and every language's own name, is drawn in
// real glyphs in the pages' face and in the monospace one, so no label shows
// boxes and every width above is measured in real glyphs. The faces each
// language fell back to are listed, to tell which font package a failure needs.
TEST(CatalogueGlyphs, EveryTextHasItsGlyphsInEveryLanguage) {
    if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
    GtkWidget* label = g_object_ref_sink(gtk_label_new(""));
    PangoAttrList* mono = pango_attr_list_new();
    pango_attr_list_insert(mono, pango_attr_family_new("monospace"));
    for (size_t li = 0; li < i18n_data::LANG_COUNT; ++li) {
        const i18n_data::LangEntry& lang = i18n_data::LANGS[li];
        std::set<std::string> faces;
        for (size_t k = 0; k <= i18n_data::KEY_COUNT; ++k) {
            const bool own_name = k == i18n_data::KEY_COUNT;
            const char* text = own_name ? lang.native_name : lang.values[k];
            const char* what = own_name ? "native name" : i18n_data::KEYS[k];
            for (PangoAttrList* attrs : {static_cast<PangoAttrList*>(nullptr), mono}) {
                gtk_label_set_attributes(GTK_LABEL(label), attrs);
                gtk_label_set_text(GTK_LABEL(label), text);
                PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
                EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0)
                    << lang.code << " " << what << (attrs ? " (monospace)" : "") << ": no font has a glyph of \""
                    << text << "\"";
                PangoLayoutIter* it = pango_layout_get_iter(layout);
                do {
                    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
                    if (!run || !run->item->analysis.font) continue;
                    PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
                    faces.insert(pango_font_description_get_family(d));
                    pango_font_description_free(d);
                } while (pango_layout_iter_next_run(it));
                pango_layout_iter_free(it);
            }
        }
        std::string list;
        for (const auto& f : faces) list += (list.empty() ? "" : ", ") + f;
        std::printf("%s: %s\n", lang.code, list.c_str());
    }
    pango_attr_list_unref(mono);
    g_object_unref(label);
}

// Thousands of refreshes of a full page keep the rows, the store and the
// resident size flat.
TEST_F(ProcessViewTest, SoakKeepsRowsAndMemoryFlat) {
    for (int i = 0; i < 500; ++i)
        hub().top_processes.push_back(proc(100 + i, "proc" + std::to_string(i), i * 7.5, i * 100.0));
    ProcessView v(hub(), false);
    auto rssKb = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    long rss_warm = 0;
    for (int i = 0; i < 3000; ++i) {
        // Churn: figures change, one process ends and another starts.
        hub().top_processes[i % 500].cpu_usage = i % 200;
        hub().top_processes[(i * 7) % 500].pid = 100000 + i;
        v.update();
        if (i % 250 == 0) testutil::drainEvents();
        ASSERT_EQ(rows(v).size(), 500u) << "after update " << i;
        if (i == 499) rss_warm = rssKb();
    }
    long rss_end = rssKb();
    std::printf("soak: RSS %ld kB after 500 updates, %ld kB after 3000\n", rss_warm, rss_end);
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer holds freed memory back, so the size grows there.)
    EXPECT_LT(rss_end - rss_warm, 2048);
#endif
    hub().top_processes.clear();
    v.update();
    EXPECT_TRUE(rows(v).empty());
}
