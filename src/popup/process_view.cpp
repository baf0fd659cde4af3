#include "popup/process_view.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "config/l10n.h"
#include "measure/system_info.h"
#include "platform/callback.h"
#include "platform/file_util.h"
#include "platform/text_util.h"
#include "popup/theme.h"
#include "popup/widget_util.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace {

constexpr const char* kHeaderKeys[4] = {"header.process", "header.user", "header.mem", "header.cpu"};
constexpr float kHeaderAlign[4] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr int kNumberWidth = 20;
constexpr int kRowHeight = 18;
constexpr int kListMinHeight = 300;
constexpr int kNameChars = 24;
constexpr size_t kActionTextMax = 255;

PangoAttrList* monoAttrs(int points, int weight = 0) {
    PangoAttrList* a = pango_attr_list_new();
    pango_attr_list_insert(a, pango_attr_family_new("monospace"));
    pango_attr_list_insert(a, pango_attr_size_new(points * PANGO_SCALE));
    if (weight) pango_attr_list_insert(a, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
    return a;
}

PangoAttrList* colouredAttrs(const ProcessView::TextColor& c) {
    PangoAttrList* a = monoAttrs(8);
    pango_attr_list_insert(a, pango_attr_foreground_new(c.red, c.green, c.blue));
    return a;
}

void unrefAttrs(PangoAttrList*& a) {
    if (a) pango_attr_list_unref(a);
    a = nullptr;
}

// A one-line cell of a row, `width` wide with `inset` of it left free on
// both sides. Text always goes in as plain text.
GtkWidget* cell(const std::string& text, int width, int inset, float xalign, PangoAttrList* attrs) {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), xalign);
    gtk_label_set_attributes(GTK_LABEL(l), attrs);
    gtk_widget_set_size_request(l, std::max(0, width - 2 * inset), -1);
    gtk_widget_set_margin_start(l, inset);
    gtk_widget_set_margin_end(l, inset);
    return l;
}

// How far a header button's text stands in from its edges.
int buttonInset(GtkWidget* btn) {
    GtkStyleContext* ctx = gtk_widget_get_style_context(btn);
    GtkStateFlags state = gtk_style_context_get_state(ctx);
    GtkBorder pad{}, border{};
    gtk_style_context_get_padding(ctx, state, &pad);
    gtk_style_context_get_border(ctx, state, &border);
    return std::max(0, (pad.left + border.left + pad.right + border.right) / 2);
}

// Keeps at most max bytes of s without cutting a UTF-8 sequence.
void truncateUtf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

// The command name in /proc/<pid>/stat, as the process service reports it.
bool currentName(int pid, std::string& name) {
    std::string text;
    if (!fileutil::readFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    auto st = parsePidStat(text);
    if (!st) return false;
    name = textutil::sanitizeUtf8(st->name);
    return true;
}

}  // namespace

ProcessView::ProcessView(SystemInfo& info, bool user_only) : info_(info), user_only_(user_only) {
    row_attrs_ = monoAttrs(8);
    gray_attrs_[0] = colouredAttrs(grayColor(false));
    gray_attrs_[1] = colouredAttrs(grayColor(true));
    mem_attrs_ = colouredAttrs(kMemColor);
    cpu_attrs_[0] = colouredAttrs(cpuColor(0));
    cpu_attrs_[1] = colouredAttrs(cpuColor(50));
    cpu_attrs_[2] = colouredAttrs(cpuColor(100));
    note_attrs_ = pango_attr_list_new();
    pango_attr_list_insert(note_attrs_, pango_attr_size_new(9 * PANGO_SCALE));

    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_start(container_, 4);
    gtk_widget_set_margin_end(container_, 4);
    gtk_widget_set_margin_top(container_, 4);

    // Header row.
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    GtkWidget* hash = gtk_label_new("#");
    gtk_widget_set_size_request(hash, kNumberWidth, -1);
    gtk_box_pack_start(GTK_BOX(header), hash, FALSE, FALSE, 0);
    PangoAttrList* header_attrs = monoAttrs(8, 500);
    auto make_header_btn = [&](int col) {
        GtkWidget* btn = gtk_button_new();
        GtkWidget* label = gtk_label_new(header_base_[col].c_str());
        gtk_label_set_attributes(GTK_LABEL(label), header_attrs);
        gtk_label_set_xalign(GTK_LABEL(label), kHeaderAlign[col]);
        gtk_container_add(GTK_CONTAINER(btn), label);
        gtk_button_set_relief(GTK_BUTTON(btn), GTK_RELIEF_NONE);
        g_object_set_data(G_OBJECT(btn), "col", GINT_TO_POINTER(col));
        callback::connect<&ProcessView::onHeaderClicked>(btn, "clicked", this);
        gtk_box_pack_start(GTK_BOX(header), btn, FALSE, FALSE, 0);
        return btn;
    };
    for (int c = 0; c < 4; ++c) {
        header_base_[c] = L10n::tr(kHeaderKeys[c]);
        header_btns_[c] = make_header_btn(c);
    }
    pango_attr_list_unref(header_attrs);

    // Every column is at least as wide as its translated header with either
    // sort mark, so no translation is cut or pushes the page wider.
    std::array<int, 4> needs{};
    for (int c = 0; c < 4; ++c) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(header_btns_[c]));
        // Hidden widgets measure 0 wide.
        gtk_widget_show(label);
        gtk_widget_show(header_btns_[c]);
        for (const char* mark : {" \u25B2", " \u25BC"}) {
            gtk_label_set_text(GTK_LABEL(label), (header_base_[c] + mark).c_str());
            int nat = 0;
            gtk_widget_get_preferred_width(header_btns_[c], nullptr, &nat);
            needs[c] = std::max(needs[c], nat);
        }
    }
    col_width_ = columnWidths(needs);
    for (int c = 0; c < 4; ++c) gtk_widget_set_size_request(header_btns_[c], col_width_[c], -1);
    gtk_box_pack_start(GTK_BOX(container_), header, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(container_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    // The list fills what the 550 px popup leaves it (about 400 px); a
    // minimum of 450 would push the window past its height, and further
    // each time the action bar appears.
    gtk_widget_set_size_request(scroll, -1, kListMinHeight);
    list_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    gtk_container_add(GTK_CONTAINER(scroll), list_box_);
    gtk_box_pack_start(GTK_BOX(container_), scroll, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(container_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    // Action bar: the selection's text, then yes, no, terminate, kill.
    action_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    action_label_ = gtk_label_new("");
    PangoAttrList* action_attrs = monoAttrs(9);
    gtk_label_set_attributes(GTK_LABEL(action_label_), action_attrs);
    pango_attr_list_unref(action_attrs);
    gtk_label_set_ellipsize(GTK_LABEL(action_label_), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(action_label_, TRUE);
    gtk_label_set_xalign(GTK_LABEL(action_label_), 0.0f);
    widgetutil::tooltipWhenCut(action_label_);
    gtk_box_pack_start(GTK_BOX(action_bar_), action_label_, TRUE, TRUE, 0);
    struct ButtonDef {
        const char* key;
        const char* data_key;
        GCallback handler;
    };
    const ButtonDef defs[] = {
        {"kill", "kill_btn", G_CALLBACK(callback::fn<&ProcessView::onKill>)},
        {"terminate", "term_btn", G_CALLBACK(callback::fn<&ProcessView::onTerminate>)},
        {"no", "no_btn", G_CALLBACK(callback::fn<&ProcessView::onNo>)},
        {"yes", "yes_btn", G_CALLBACK(callback::fn<&ProcessView::onYes>)},
    };
    for (const ButtonDef& d : defs) {
        GtkWidget* b = gtk_button_new_with_label(L10n::tr(d.key).c_str());
        g_signal_connect(b, "clicked", d.handler, this);
        gtk_box_pack_end(GTK_BOX(action_bar_), b, FALSE, FALSE, 0);
        g_object_set_data(G_OBJECT(action_bar_), d.data_key, b);
    }
    gtk_widget_set_no_show_all(action_bar_, TRUE);
    gtk_box_pack_start(GTK_BOX(container_), action_bar_, FALSE, FALSE, 0);

    updateSortIndicators();
    // The page keeps its own reference, so it outlives a container that
    // drops it and is destroyed here whoever else held it.
    g_object_ref_sink(container_);
}

ProcessView::~ProcessView() {
    dropProcessHandle();
    gtk_widget_destroy(container_);
    g_object_unref(container_);
    unrefAttrs(row_attrs_);
    for (auto& a : gray_attrs_) unrefAttrs(a);
    unrefAttrs(mem_attrs_);
    for (auto& a : cpu_attrs_) unrefAttrs(a);
    unrefAttrs(note_attrs_);
}

void ProcessView::update() { rebuildList(); }

void ProcessView::sortRows(std::vector<ProcessUsage>& rows, SortColumn col, bool ascending) {
    auto less = [col](const ProcessUsage& a, const ProcessUsage& b) {
        switch (col) {
            case SortColumn::Name:
                return a.name < b.name;
            case SortColumn::User:
                return a.user < b.user;
            case SortColumn::Mem:
                return a.memory_mb < b.memory_mb;
            case SortColumn::Cpu:
                break;
        }
        return a.cpu_usage < b.cpu_usage;
    };
    // A merge sort stays in bounds even if a key is NaN.
    if (ascending) std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&less](const ProcessUsage& a, const ProcessUsage& b) { return less(b, a); });
}

std::string ProcessView::memoryText(double memory_mb) {
    char buf[64];
    if (memory_mb >= 1024) std::snprintf(buf, sizeof buf, "%.1fG", memory_mb / 1024);
    else std::snprintf(buf, sizeof buf, "%.0fM", memory_mb);
    return buf;
}

std::string ProcessView::cpuText(double cpu_usage) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", cpu_usage);
    return buf;
}

ProcessView::TextColor ProcessView::cpuColor(double cpu_usage) {
    if (cpu_usage >= 100) return {0xFFFF, 0x3333, 0x3333};
    if (cpu_usage >= 50) return {0xE666, 0xCCCC, 0x0000};
    return {0x3333, 0xCCCC, 0x3333};
}

ProcessView::TextColor ProcessView::grayColor(bool dark) {
    guint16 v = dark ? 0xAAAA : 0x8080;
    return {v, v, v};
}

std::array<int, 4> ProcessView::columnWidths(const std::array<int, 4>& needs) {
    std::array<int, 4> w{};
    int others = 0;
    for (int c = 1; c < 4; ++c) {
        w[c] = std::max(kBaseWidths[c], needs[c]);
        others += w[c];
    }
    w[0] = std::max(needs[0], std::min(kBaseWidths[0], kColumnsBudget - others));
    return w;
}

void ProcessView::updateSortIndicators() {
    for (int c = 0; c < 4; ++c) {
        std::string text = header_base_[c];
        if (c == static_cast<int>(sort_col_)) text += sort_ascending_ ? " \u25B2" : " \u25BC";
        gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(header_btns_[c]))), text.c_str());
    }
}

void ProcessView::rebuildList() {
    widgetutil::destroyChildren(list_box_);

    const std::vector<ProcessUsage>& list = user_only_ ? info_.user_processes : info_.top_processes;
    if (list.empty()) {
        GtkWidget* note = gtk_label_new(L10n::tr("collecting.data").c_str());
        gtk_label_set_attributes(GTK_LABEL(note), note_attrs_);
        gtk_widget_set_margin_start(note, 4);
        gtk_widget_set_margin_end(note, 4);
        gtk_widget_set_margin_top(note, 4);
        gtk_widget_set_margin_bottom(note, 4);
        gtk_box_pack_start(GTK_BOX(list_box_), note, FALSE, FALSE, 0);
        gtk_widget_show(note);
        return;
    }

    rows_.assign(list.begin(), list.end());
    sortRows(rows_, sort_col_, sort_ascending_);
    PangoAttrList* gray = gray_attrs_[active_dark() ? 1 : 0];
    // Row texts line up with the header texts inside their buttons; the
    // stylesheet in force decides the buttons' padding.
    inset_ = buttonInset(header_btns_[0]);
    int i = 1;
    for (const ProcessUsage& p : rows_) addRow(p, i++, gray);
    gtk_widget_show_all(list_box_);
}

void ProcessView::addRow(const ProcessUsage& p, int index, PangoAttrList* gray) {
    GtkWidget* row = gtk_event_box_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_size_request(box, -1, kRowHeight);
    gtk_container_add(GTK_CONTAINER(row), box);

    char num[16];
    std::snprintf(num, sizeof num, "%d", index);
    gtk_box_pack_start(GTK_BOX(box), cell(num, kNumberWidth, 0, 1.0f, gray), FALSE, FALSE, 0);

    const std::string name = textutil::displayText(p.name);
    GtkWidget* name_cell = cell(name, col_width_[0], inset_, 0.0f, row_attrs_);
    gtk_label_set_ellipsize(GTK_LABEL(name_cell), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(name_cell), kNameChars);
    widgetutil::tooltipWhenCut(name_cell);
    gtk_box_pack_start(GTK_BOX(box), name_cell, FALSE, FALSE, 0);

    const std::string user = textutil::displayText(p.user);
    GtkWidget* user_cell = cell(user, col_width_[1], inset_, 0.0f, gray);
    gtk_label_set_ellipsize(GTK_LABEL(user_cell), PANGO_ELLIPSIZE_END);
    // With a one-character natural width the cell never asks for more than
    // its column, however long the name.
    gtk_label_set_max_width_chars(GTK_LABEL(user_cell), 1);
    widgetutil::tooltipWhenCut(user_cell);
    gtk_box_pack_start(GTK_BOX(box), user_cell, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), cell(memoryText(p.memory_mb), col_width_[2], inset_, 1.0f, mem_attrs_), FALSE,
                       FALSE, 0);
    const int level = p.cpu_usage >= 100 ? 2 : p.cpu_usage >= 50 ? 1 : 0;
    gtk_box_pack_start(GTK_BOX(box), cell(cpuText(p.cpu_usage), col_width_[3], inset_, 1.0f, cpu_attrs_[level]), FALSE,
                       FALSE, 0);

    g_object_set_data(G_OBJECT(row), "pid", GINT_TO_POINTER(p.pid));
    g_object_set_data_full(G_OBJECT(row), "pname", g_strdup(p.name.c_str()), g_free);
    callback::connect<&ProcessView::onRowPress>(row, "button-press-event", this);
    if (p.pid == selected_pid_) gtk_style_context_add_class(gtk_widget_get_style_context(row), "selected-process");
    gtk_box_pack_start(GTK_BOX(list_box_), row, FALSE, FALSE, 0);
}

void ProcessView::onProcessSelected(int pid, const std::string& name) {
    if (pid == selected_pid_) {
        hideActionBar();
        return;
    }
    selected_pid_ = pid;
    selected_name_ = name;
    confirm_mode_ = false;
    takeProcessHandle(pid, name);
    showActionBar();
}

void ProcessView::showActionBar() {
    auto btn = [this](const char* key) { return GTK_WIDGET(g_object_get_data(G_OBJECT(action_bar_), key)); };
    const std::string name = textutil::displayText(selected_name_);
    std::string text;
    if (!confirm_mode_) {
        text = name + " (" + std::to_string(selected_pid_) + ")";
        truncateUtf8(text, kActionTextMax);
    } else {
        text = L10n::tr(confirm_kill_ ? "confirm.kill" : "confirm.terminate", name.c_str());
    }
    gtk_label_set_text(GTK_LABEL(action_label_), text.c_str());
    gtk_widget_set_visible(btn("term_btn"), !confirm_mode_);
    gtk_widget_set_visible(btn("kill_btn"), !confirm_mode_);
    gtk_widget_set_visible(btn("yes_btn"), confirm_mode_);
    gtk_widget_set_visible(btn("no_btn"), confirm_mode_);
    gtk_widget_show(action_label_);
    gtk_widget_show(action_bar_);
}

void ProcessView::hideActionBar() {
    selected_pid_ = -1;
    selected_name_.clear();
    confirm_mode_ = false;
    dropProcessHandle();
    gtk_widget_hide(action_bar_);
}

void ProcessView::takeProcessHandle(int pid, const std::string& name) {
    dropProcessHandle();
    if (pid <= 0) return;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;  // already gone
    // The row is up to one refresh old: the pid may already belong to
    // someone else. Keep the handle only if it still names the listed
    // process, and if that process is still alive after the name was read
    // (else the name could come from a newcomer).
    // (A process of another user refuses even the null signal, but lives.)
    std::string now;
    const bool same = currentName(pid, now) && now == name;
    const bool alive = same && (syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0 || errno == EPERM);
    if (!alive) {
        close(fd);
        return;
    }
    pidfd_ = fd;
}

void ProcessView::dropProcessHandle() {
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

void ProcessView::sendSignal(int sig) {
    // Through the handle only: the process it names has ended or not, its
    // pid cannot have passed to anyone else. A refusal (another user's
    // process) or an ended process is not reported.
    if (pidfd_ >= 0 && selected_pid_ > 0) syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
}

void ProcessView::onHeaderClicked(GtkButton* btn) {
    int col = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(btn), "col"));
    if (col < 0 || col > 3) return;
    auto c = static_cast<SortColumn>(col);
    if (c == sort_col_) {
        sort_ascending_ = !sort_ascending_;
    } else {
        sort_col_ = c;
        sort_ascending_ = false;
    }
    updateSortIndicators();
    rebuildList();
}

gboolean ProcessView::onRowPress(GtkWidget* row, GdkEventButton* ev) {
    // The extra events of a double or triple click are not new presses.
    if (ev && ev->type != GDK_BUTTON_PRESS) return TRUE;
    int pid = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), "pid"));
    const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(row), "pname"));
    onProcessSelected(pid, name ? name : "");
    return TRUE;
}

void ProcessView::onTerminate(GtkButton*) {
    confirm_mode_ = true;
    confirm_kill_ = false;
    showActionBar();
}

void ProcessView::onKill(GtkButton*) {
    confirm_mode_ = true;
    confirm_kill_ = true;
    showActionBar();
}

void ProcessView::onYes(GtkButton*) {
    if (!confirm_mode_) return;
    sendSignal(confirm_kill_ ? SIGKILL : SIGTERM);
    hideActionBar();
}

void ProcessView::onNo(GtkButton*) {
    confirm_mode_ = false;
    showActionBar();
}
