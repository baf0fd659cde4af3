#include "popup/process_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        hub().user_processes.clear();
    }
};

std::vector<GtkWidget*> children(GtkWidget* w) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
}

std::vector<GtkWidget*> rows(const ProcessView& v) { return children(v.listBox()); }

// The labels of one row: number, name, user, memory, CPU.
std::vector<GtkWidget*> cells(GtkWidget* row) { return children(gtk_bin_get_child(GTK_BIN(row))); }

std::string text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

std::vector<std::string> rowTexts(GtkWidget* row) {
    std::vector<std::string> out;
    for (GtkWidget* c : cells(row)) out.push_back(text(c));
    return out;
}

std::optional<ProcessView::TextColor> foreground(GtkWidget* label) {
    PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label));
    if (!attrs) return std::nullopt;
    std::optional<ProcessView::TextColor> out;
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    if (auto* a = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND)))
        out = ProcessView::TextColor{a->color.red, a->color.green, a->color.blue};
    pango_attr_iterator_destroy(it);
    return out;
}

std::string headerText(const ProcessView& v, Col c) { return text(gtk_bin_get_child(GTK_BIN(v.headerButton(c)))); }

void press(GtkWidget* row, GdkEventType type = GDK_BUTTON_PRESS) {
    GdkEvent* e = gdk_event_new(type);
    e->button.button = 1;
    gboolean handled = FALSE;
    g_signal_emit_by_name(row, "button-press-event", e, &handled);
    EXPECT_TRUE(handled);
    gdk_event_free(e);
}

GtkWidget* rowOf(const ProcessView& v, int pid) {
    for (GtkWidget* r : rows(v))
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r), "pid")) == pid) return r;
    ADD_FAILURE() << "no row for pid " << pid;
    return nullptr;
}

void pressPid(const ProcessView& v, int pid) {
    if (GtkWidget* r = rowOf(v, pid)) press(r);
}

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

bool highlighted(GtkWidget* row) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(row), "selected-process");
}

ProcessUsage proc(int pid, const std::string& name, double cpu = 0, double mem = 1, const std::string& user = "root") {
    ProcessUsage p;
    p.pid = pid;
    p.name = name;
    p.user = user;
    p.cpu_usage = cpu;
    p.memory_mb = mem;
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
        auto r = rows(v);
        ASSERT_EQ(r.size(), 1u);
        ASSERT_TRUE(GTK_IS_LABEL(r[0]));
        EXPECT_EQ(text(r[0]), "Collecting data...");
        EXPECT_TRUE(gtk_widget_get_visible(r[0]));
        EXPECT_FALSE(gtk_widget_get_visible(v.actionBar()));
    }
}

TEST_F(ProcessViewTest, RowsShowTheirListSortedWithTextsAndColours) {
    hub().top_processes = {proc(10, "idle", 0.4, 0.4), proc(11, "busy", 100, 1536),
                           proc(12, "half", 50, 1023.6, "alice")};
    hub().user_processes = {proc(20, "mine", 1, 1)};
    ProcessView all(hub(), false), mine(hub(), true);
    all.update();
    mine.update();

    auto r = rows(all);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(rowTexts(r[0]), (std::vector<std::string>{"1", "busy", "root", "1.5G", "100.0"}));
    EXPECT_EQ(rowTexts(r[1]), (std::vector<std::string>{"2", "half", "alice", "1024M", "50.0"}));
    EXPECT_EQ(rowTexts(r[2]), (std::vector<std::string>{"3", "idle", "root", "0M", "0.4"}));
    auto c = cells(r[0]);
    EXPECT_TRUE(foreground(c[0]) == ProcessView::grayColor(false));
    EXPECT_FALSE(foreground(c[1]).has_value());  // theme text colour
    EXPECT_TRUE(foreground(c[2]) == ProcessView::grayColor(false));
    EXPECT_TRUE(foreground(c[3]) == ProcessView::kMemColor);
    EXPECT_TRUE(foreground(c[4]) == ProcessView::cpuColor(100));
    EXPECT_TRUE(foreground(cells(r[1])[4]) == ProcessView::cpuColor(50));
    EXPECT_TRUE(foreground(cells(r[2])[4]) == ProcessView::cpuColor(0));

    auto m = rows(mine);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(rowTexts(m[0])[1], "mine");

    // The grey follows the palette in force at the rebuild.
    set_active_dark(true);
    all.update();
    EXPECT_TRUE(foreground(cells(rows(all)[0])[2]) == ProcessView::grayColor(true));
    set_active_dark(false);

    // A full list.
    hub().top_processes.clear();
    for (int i = 0; i < 20; ++i) hub().top_processes.push_back(proc(100 + i, "p", i));
    all.update();
    EXPECT_EQ(rows(all).size(), 20u);
    EXPECT_EQ(rowTexts(rows(all)[19])[0], "20");
}

// A process chooses its own name: it is shown as plain text, with control
// characters as blanks, in the row, its tooltip and the action bar.
TEST_F(ProcessViewTest, OutsideNamesArePlainText) {
    hub().top_processes = {proc(kNoPid1, "a)\nb<b>x</b>", 1, 1, "ev\x1Bil&amp;")};
    ProcessView v(hub(), false);
    v.update();
    auto c = cells(rows(v)[0]);
    EXPECT_EQ(text(c[1]), "a) b<b>x</b>");
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(c[1])));
    EXPECT_EQ(text(c[2]), "ev il&amp;");
    press(rows(v)[0]);
    EXPECT_EQ(text(v.actionLabel()), "a) b<b>x</b> (5000001)");
    click(v, "kill_btn");
    EXPECT_EQ(text(v.actionLabel()), "Kill a) b<b>x</b>?");
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(v.actionLabel())));
}

// Cut texts can still be read in full: the tooltip shows them, and only them.
TEST_F(ProcessViewTest, CutNamesHaveTheirFullTextAsTooltip) {
    const std::string long_user = "a-very-long-user-name-from-ldap";
    hub().top_processes = {proc(1, "short", 1, 1, long_user), proc(2, "x", 0, 1, "root")};
    ProcessView v(hub(), false);
    GtkWidget* win = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(win), v.widget());
    gtk_widget_set_size_request(win, 508, -1);
    v.update();
    gtk_widget_show_all(win);
    testutil::drainEvents();
    auto tip = [](GtkWidget* label) -> std::string {
        GObject* t = G_OBJECT(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
        gboolean shown = FALSE;
        g_signal_emit_by_name(label, "query-tooltip", 1, 1, FALSE, t, &shown);
        g_object_unref(t);
        return shown ? "shown" : "";
    };
    EXPECT_EQ(tip(cells(rowOf(v, 1))[2]), "shown");
    EXPECT_EQ(tip(cells(rowOf(v, 1))[1]), "");
    EXPECT_EQ(tip(cells(rowOf(v, 2))[2]), "");
    gtk_container_remove(GTK_CONTAINER(win), v.widget());
    gtk_widget_destroy(win);
}

TEST_F(ProcessViewTest, HeaderClicksSortAndMoveTheMark) {
    hub().top_processes = {proc(1, "bb", 5), proc(2, "cc", 1), proc(3, "aa", 9)};
    ProcessView v(hub(), false);
    v.update();
    auto names = [&] {
        std::vector<std::string> out;
        for (GtkWidget* r : rows(v)) out.push_back(rowTexts(r)[1]);
        return out;
    };
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU% \u25BC");
    EXPECT_EQ(headerText(v, Col::Name), "Process");
    EXPECT_EQ(names(), (std::vector<std::string>{"aa", "bb", "cc"}));

    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Cpu)));
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU% \u25B2");
    EXPECT_EQ(names(), (std::vector<std::string>{"cc", "bb", "aa"}));

    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Name)));
    EXPECT_EQ(headerText(v, Col::Name), "Process \u25BC");
    EXPECT_EQ(headerText(v, Col::Cpu), "CPU%");
    EXPECT_EQ(names(), (std::vector<std::string>{"cc", "bb", "aa"}));
    gtk_button_clicked(GTK_BUTTON(v.headerButton(Col::Name)));
    EXPECT_EQ(names(), (std::vector<std::string>{"aa", "bb", "cc"}));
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
        {"emptyList", selB, kNoPid2},  // the process left the list
        {"fullList", selB, kNoPid2},
        {"pressB", "", -1},  // the same row again
        {"pressA", selA, kNoPid1},
        {"kill", "Kill alpha? [yes_btn] [no_btn]", kNoPid1},
        {"pressA", "", -1},  // from confirming, too
        {"pressA", selA, kNoPid1},
        {"terminate", "Terminate alpha? [yes_btn] [no_btn]", kNoPid1},
        {"yes", "", -1},
        {"pressB", selB, kNoPid2},
        {"doubleB", selB, kNoPid2},  // the extra event of a double click
    };
    const auto list = hub().top_processes;
    for (const Step& s : steps) {
        if (s.action == "pressA") pressPid(v, kNoPid1);
        else if (s.action == "pressB") pressPid(v, kNoPid2);
        else if (s.action == "doubleB") press(rowOf(v, kNoPid2), GDK_2BUTTON_PRESS);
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
    // The highlight follows the selection at the next rebuild.
    EXPECT_TRUE(highlighted(rowOf(v, kNoPid2)));
    pressPid(v, kNoPid1);
    EXPECT_TRUE(highlighted(rowOf(v, kNoPid2)));
    EXPECT_FALSE(highlighted(rowOf(v, kNoPid1)));
    v.update();
    EXPECT_FALSE(highlighted(rowOf(v, kNoPid2)));
    EXPECT_TRUE(highlighted(rowOf(v, kNoPid1)));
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

// The pid of the selected process passes to a newcomer before the user
// confirms. To make the reuse certain this runs in a private pid namespace
// (as its pid 1), where ns_last_pid chooses the next pid.
TEST_F(ProcessViewTest, NewcomerWithTheSelectedPidIsLeftAlone) {
    if (!std::getenv("TREVANTO_IN_PID_NS")) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        // The test runs in a private mount namespace already; "/" may not
        // be a mount point there (a chroot), so its propagation stays.
        std::string cmd = "TREVANTO_IN_PID_NS=1 unshare --pid --fork --mount-proc --propagation unchanged '" + self +
                          "' --gtest_filter=ProcessViewTest.NewcomerWithTheSelectedPidIsLeftAlone 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        int status = pclose(p);
        if (out.find("unshare failed") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    ASSERT_EQ(getpid(), 1);
    pid_t old = spawnSleep();
    hub().top_processes = {proc(old, "sleep")};
    ProcessView v(hub(), false);
    v.update();
    pressPid(v, old);
    ASSERT_GE(v.processHandle(), 0);
    click(v, "kill_btn");
    reap(old);
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << old - 1;
    }
    pid_t newcomer = spawnSleep();
    ASSERT_EQ(newcomer, old) << "the pid was not reused";
    click(v, "yes_btn");
    EXPECT_EQ(bar(v), "");
    EXPECT_EQ(endedBy(newcomer, 300), 0) << "the newcomer was signalled";
    reap(newcomer);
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
        // Row cells line up under their headers.
        auto c = cells(rows(v)[0]);
        for (int k = 0; k < 4; ++k) {
            int cell_nat = 0;
            gtk_widget_get_preferred_width(c[k + 1], nullptr, &cell_nat);
            EXPECT_EQ(cell_nat, v.columns()[k]) << lang.code << " " << names[k];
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

// Ten thousand refreshes of a full page leave no widget behind and keep the
// resident size flat.
TEST_F(ProcessViewTest, SoakKeepsObjectsAndMemoryFlat) {
    for (int i = 0; i < 20; ++i)
        hub().top_processes.push_back(proc(100 + i, "proc" + std::to_string(i), i * 7.5, i * 100.0));
    ProcessView v(hub(), false);
    static int live = 0;
    std::set<GtkWidget*> seen;
    auto track = [&](GtkWidget* w) {
        ++live;
        g_object_weak_ref(
            G_OBJECT(w), [](gpointer, GObject*) { --live; }, nullptr);
    };
    auto trackRows = [&] {
        int in_tree = 0;
        for (GtkWidget* r : rows(v)) {
            track(r);
            track(gtk_bin_get_child(GTK_BIN(r)));
            for (GtkWidget* c : cells(r)) track(c);
            in_tree += 2 + static_cast<int>(cells(r).size());
        }
        return in_tree;
    };
    auto rssKb = [] {
        long pages = 0, resident = 0;
        std::ifstream("/proc/self/statm") >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    live = 0;
    int in_tree = 0;
    long rss_warm = 0;
    for (int i = 0; i < 10000; ++i) {
        hub().top_processes[i % 20].cpu_usage = i % 200;
        v.update();
        if (i % 250 == 0) testutil::drainEvents();
        in_tree = trackRows();
        EXPECT_EQ(live, in_tree) << "after update " << i;
        if (live != in_tree) break;
        if (i == 999) rss_warm = rssKb();
    }
    long rss_end = rssKb();
    std::printf("soak: %d live row widgets after 10000 updates; RSS %ld kB after 1000, %ld kB after 10000\n", live,
                rss_warm, rss_end);
    EXPECT_EQ(in_tree, 20 * 7);
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer holds freed memory back, so the size grows there.)
    EXPECT_LT(rss_end - rss_warm, 2048);
#endif
    hub().top_processes.clear();
    v.update();
    testutil::drainEvents();
    EXPECT_EQ(live, 0);  // the note label is not tracked
}
