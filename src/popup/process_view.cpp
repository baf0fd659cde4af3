#include "popup/process_view.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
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
constexpr int kRowHeight = 18;  // at least; more when the text is larger
constexpr int kListMinHeight = 300;
constexpr int kHeaderGap = 4;  // spacing of the header row
constexpr size_t kActionTextMax = 255;
constexpr size_t kCmdlineMax = 4096;
constexpr const char* kRowFont = "monospace 8";

PangoAttrList* monoAttrs(int points, int weight = 0) {
    PangoAttrList* a = pango_attr_list_new();
    pango_attr_list_insert(a, pango_attr_family_new("monospace"));
    pango_attr_list_insert(a, pango_attr_size_new(points * PANGO_SCALE));
    if (weight) pango_attr_list_insert(a, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
    return a;
}

GdkRGBA rgba(const ProcessView::TextColor& c) { return {c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0}; }

double doubleAt(GtkTreeModel* m, GtkTreeIter* it, int col) {
    GValue v = G_VALUE_INIT;
    gtk_tree_model_get_value(m, it, col, &v);
    double d = g_value_get_double(&v);
    g_value_unset(&v);
    return d;
}

int pidAt(GtkTreeModel* m, GtkTreeIter* it) {
    GValue v = G_VALUE_INIT;
    gtk_tree_model_get_value(m, it, ProcessView::kColPid, &v);
    int pid = g_value_get_int(&v);
    g_value_unset(&v);
    return pid;
}

// A text renderer in the rows' font, one line, ellipsized when asked.
GtkCellRenderer* textRenderer(float xalign, int xpad, bool ellipsize, int height) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    g_object_set(r, "font", kRowFont, "xalign", xalign, "xpad", xpad, "ypad", 0, "single-paragraph-mode", TRUE,
                 nullptr);
    if (ellipsize) g_object_set(r, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_cell_renderer_set_fixed_size(r, -1, height);
    return r;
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

const std::string& keyText(const NameKey& key) {
    static const std::string kEmpty;
    return key ? *key : kEmpty;
}

// Keeps at most max bytes of s without cutting a UTF-8 sequence.
void truncateUtf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

// The list model: a flat list over the page's rows in the order shown. An
// iter holds the row and its position; one whose position no longer holds
// that row is refused, so a stale iter never reaches a freed row.
struct TrevantoProcessModel {
    GObject parent;
    const std::vector<ProcessView::Row*>* rows;
};
struct TrevantoProcessModelClass {
    GObjectClass parent_class;
};

void trevanto_process_model_iface_init(GtkTreeModelIface* iface);

G_DEFINE_TYPE_WITH_CODE(TrevantoProcessModel, trevanto_process_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, trevanto_process_model_iface_init))

constexpr gint kModelStamp = 0x7472;

void trevanto_process_model_init(TrevantoProcessModel* m) { m->rows = nullptr; }
void trevanto_process_model_class_init(TrevantoProcessModelClass*) {}

const std::vector<ProcessView::Row*>& modelRows(GtkTreeModel* m) {
    static const std::vector<ProcessView::Row*> kNone;
    const auto* pm = reinterpret_cast<TrevantoProcessModel*>(m);
    return pm->rows ? *pm->rows : kNone;
}

bool setIter(GtkTreeModel* m, GtkTreeIter* it, size_t pos) {
    const auto& rows = modelRows(m);
    if (pos >= rows.size()) {
        it->stamp = 0;
        return false;
    }
    it->stamp = kModelStamp;
    it->user_data = rows[pos];
    it->user_data2 = GSIZE_TO_POINTER(pos);
    it->user_data3 = nullptr;
    return true;
}

// The row an iter names, or null when it is stale.
const ProcessView::Row* iterRow(GtkTreeModel* m, const GtkTreeIter* it) {
    if (!it || it->stamp != kModelStamp) return nullptr;
    const auto& rows = modelRows(m);
    const size_t pos = GPOINTER_TO_SIZE(it->user_data2);
    if (pos >= rows.size() || rows[pos] != it->user_data) return nullptr;
    return rows[pos];
}

GtkTreeModelFlags modelFlags(GtkTreeModel*) { return GTK_TREE_MODEL_LIST_ONLY; }
gint modelColumns(GtkTreeModel*) { return ProcessView::kColCount; }

GType modelColumnType(GtkTreeModel*, gint col) {
    switch (col) {
        case ProcessView::kColPid:
            return G_TYPE_INT;
        case ProcessView::kColName:
        case ProcessView::kColUser:
            return G_TYPE_STRING;
        case ProcessView::kColMem:
        case ProcessView::kColCpu:
            return G_TYPE_DOUBLE;
        default:
            return G_TYPE_INVALID;
    }
}

gboolean modelGetIter(GtkTreeModel* m, GtkTreeIter* it, GtkTreePath* path) {
    if (gtk_tree_path_get_depth(path) != 1) return FALSE;
    const int i = gtk_tree_path_get_indices(path)[0];
    return i >= 0 && setIter(m, it, static_cast<size_t>(i));
}

GtkTreePath* modelGetPath(GtkTreeModel* m, GtkTreeIter* it) {
    if (!iterRow(m, it)) return gtk_tree_path_new();
    return gtk_tree_path_new_from_indices(static_cast<int>(GPOINTER_TO_SIZE(it->user_data2)), -1);
}

void modelGetValue(GtkTreeModel* m, GtkTreeIter* it, gint col, GValue* v) {
    const ProcessView::Row* r = iterRow(m, it);
    g_value_init(v, modelColumnType(m, col));
    if (!r) return;
    switch (col) {
        case ProcessView::kColPid:
            g_value_set_int(v, r->p.pid);
            break;
        case ProcessView::kColName:
            g_value_take_string(v, g_strdup(textutil::displayText(r->p.name).c_str()));
            break;
        case ProcessView::kColUser:
            g_value_take_string(v, g_strdup(textutil::displayText(r->p.user).c_str()));
            break;
        case ProcessView::kColMem:
            g_value_set_double(v, r->p.memory_mb);
            break;
        case ProcessView::kColCpu:
            g_value_set_double(v, r->p.cpu_usage);
            break;
        default:
            break;
    }
}

gboolean modelIterNext(GtkTreeModel* m, GtkTreeIter* it) {
    if (!iterRow(m, it)) {
        it->stamp = 0;
        return FALSE;
    }
    return setIter(m, it, GPOINTER_TO_SIZE(it->user_data2) + 1);
}

gboolean modelIterPrevious(GtkTreeModel* m, GtkTreeIter* it) {
    const size_t pos = GPOINTER_TO_SIZE(it->user_data2);
    if (!iterRow(m, it) || pos == 0) {
        it->stamp = 0;
        return FALSE;
    }
    return setIter(m, it, pos - 1);
}

gboolean modelIterChildren(GtkTreeModel* m, GtkTreeIter* it, GtkTreeIter* parent) {
    if (parent) {
        it->stamp = 0;
        return FALSE;
    }
    return setIter(m, it, 0);
}

gboolean modelIterHasChild(GtkTreeModel*, GtkTreeIter*) { return FALSE; }

gint modelIterNChildren(GtkTreeModel* m, GtkTreeIter* it) { return it ? 0 : static_cast<gint>(modelRows(m).size()); }

gboolean modelIterNthChild(GtkTreeModel* m, GtkTreeIter* it, GtkTreeIter* parent, gint n) {
    if (parent || n < 0) {
        it->stamp = 0;
        return FALSE;
    }
    return setIter(m, it, static_cast<size_t>(n));
}

gboolean modelIterParent(GtkTreeModel*, GtkTreeIter* it, GtkTreeIter*) {
    it->stamp = 0;
    return FALSE;
}

void trevanto_process_model_iface_init(GtkTreeModelIface* iface) {
    iface->get_flags = modelFlags;
    iface->get_n_columns = modelColumns;
    iface->get_column_type = modelColumnType;
    iface->get_iter = modelGetIter;
    iface->get_path = modelGetPath;
    iface->get_value = modelGetValue;
    iface->iter_next = modelIterNext;
    iface->iter_previous = modelIterPrevious;
    iface->iter_children = modelIterChildren;
    iface->iter_has_child = modelIterHasChild;
    iface->iter_n_children = modelIterNChildren;
    iface->iter_nth_child = modelIterNthChild;
    iface->iter_parent = modelIterParent;
}

// The name (as the process service reports it) and the start of the
// process that holds pid now.
bool currentProcess(int pid, std::string& name, uint64_t& start_ticks) {
    std::string text;
    if (!fileutil::readFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    auto st = parsePidStat(text);
    if (!st) return false;
    name = textutil::sanitizeUtf8(st->name);
    start_ticks = st->start_ticks;
    return true;
}

}  // namespace

ProcessView::ProcessView(SystemInfo& info, bool user_only) : info_(info), user_only_(user_only), own_uid_(::getuid()) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_start(container_, 4);
    gtk_widget_set_margin_end(container_, 4);
    gtk_widget_set_margin_top(container_, 4);

    // Header row.
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kHeaderGap);
    GtkWidget* hash = gtk_label_new("#");
    // Row numbers of five digits (every process is listed) fit their
    // column and a row fits its line, measured in the font they are drawn
    // in (larger with the desktop's text scaling).
    {
        PangoLayout* digits = gtk_widget_create_pango_layout(hash, "99999");
        PangoFontDescription* font = pango_font_description_from_string(kRowFont);
        pango_layout_set_font_description(digits, font);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(digits, &w, &h);
        pango_font_description_free(font);
        g_object_unref(digits);
        number_width_ = std::max(kNumberWidth, w + 2);
        row_height_ = std::max(kRowHeight, h + 3);
    }
    gtk_widget_set_size_request(hash, number_width_, -1);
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
    // A wider number column is taken from the name column, so the page
    // keeps its width.
    col_width_[0] = std::max(needs[0], col_width_[0] - (number_width_ - kNumberWidth));
    for (int c = 0; c < 4; ++c) gtk_widget_set_size_request(header_btns_[c], col_width_[c], -1);
    gtk_box_pack_start(GTK_BOX(container_), header, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(container_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    // The list: a tree view that draws only the rows in sight, over a model
    // of this page's rows in the order it keeps itself (see sortRowsShown).
    auto* model = static_cast<TrevantoProcessModel*>(g_object_new(trevanto_process_model_get_type(), nullptr));
    model->rows = &order_;
    model_ = GTK_TREE_MODEL(model);
    tree_ = gtk_tree_view_new_with_model(model_);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree_), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(tree_), FALSE);
    gtk_widget_set_can_focus(tree_, FALSE);
    GtkStyleContext* tree_style = gtk_widget_get_style_context(tree_);
    gtk_style_context_add_class(tree_style, "process-list");
    // No gaps between cells, one pixel between rows: the columns line up
    // with the header row, the rows keep the spacing they had as boxes.
    GtkCssProvider* tree_css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        tree_css, "treeview { -GtkTreeView-horizontal-separator: 0; -GtkTreeView-vertical-separator: 1; }", -1,
        nullptr);
    gtk_style_context_add_provider(tree_style, GTK_STYLE_PROVIDER(tree_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(tree_css);
    setupColumns();
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(tree_), TRUE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), GTK_SELECTION_SINGLE);
    gtk_widget_add_events(tree_, GDK_LEAVE_NOTIFY_MASK);
    callback::connect<&ProcessView::onTreePress>(tree_, "button-press-event", this);
    callback::connect<&ProcessView::onTreeLeave>(tree_, "leave-notify-event", this);
    gtk_widget_set_has_tooltip(tree_, TRUE);
    callback::connect<&ProcessView::onQueryTooltip>(tree_, "query-tooltip", this);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroll, TRUE);
    // The list fills what the 550 px popup leaves it (about 400 px); a
    // minimum of 450 would push the window past its height, and further
    // each time the action bar appears.
    gtk_widget_set_size_request(scroll, -1, kListMinHeight);
    gtk_container_add(GTK_CONTAINER(scroll), tree_);

    // Before the first snapshot the note stands over the empty list.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), scroll);
    note_ = gtk_label_new(L10n::tr("collecting.data").c_str());
    PangoAttrList* note_attrs = pango_attr_list_new();
    pango_attr_list_insert(note_attrs, pango_attr_size_new(9 * PANGO_SCALE));
    gtk_label_set_attributes(GTK_LABEL(note_), note_attrs);
    pango_attr_list_unref(note_attrs);
    gtk_widget_set_halign(note_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(note_, GTK_ALIGN_START);
    gtk_widget_set_margin_top(note_, 4);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), note_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), note_, TRUE);
    gtk_widget_set_no_show_all(note_, TRUE);
    gtk_widget_show(note_);
    gtk_box_pack_start(GTK_BOX(container_), overlay, TRUE, TRUE, 0);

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
    int bar_height = 0;
    for (const ButtonDef& d : defs) {
        GtkWidget* b = gtk_button_new_with_label(L10n::tr(d.key).c_str());
        g_signal_connect(b, "clicked", d.handler, this);
        gtk_box_pack_end(GTK_BOX(action_bar_), b, FALSE, FALSE, 0);
        g_object_set_data(G_OBJECT(action_bar_), d.data_key, b);
        gtk_widget_show_all(b);
        int nat = 0;
        gtk_widget_get_preferred_height(b, nullptr, &nat);
        bar_height = std::max(bar_height, nat);
    }
    // The bar's room is kept, shown or not: the list keeps its height when
    // a row is selected.
    GtkWidget* bar_slot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(bar_slot, -1, bar_height);
    gtk_box_pack_start(GTK_BOX(bar_slot), action_bar_, TRUE, TRUE, 0);
    gtk_widget_set_no_show_all(action_bar_, TRUE);
    gtk_box_pack_start(GTK_BOX(container_), bar_slot, FALSE, FALSE, 0);

    updateSortIndicators();
    // The page keeps its own reference, so it outlives a container that
    // drops it and is destroyed here whoever else held it.
    g_object_ref_sink(container_);
}

ProcessView::~ProcessView() {
    cancelIntake();
    dropProcessHandle();
    gtk_widget_destroy(container_);
    g_object_unref(container_);
    reinterpret_cast<TrevantoProcessModel*>(model_)->rows = nullptr;
    g_object_unref(model_);
}

void ProcessView::setupColumns() {
    // Each column's text lines up with its header's text inside the header
    // button: the row's columns take the header row's gaps, so their pads
    // are the buttons' inset plus, where a gap falls inside, half a gap.
    const int inset = buttonInset(header_btns_[0]);
    struct ColDef {
        int width;
        float xalign;
        int xpad;
        bool ellipsize;
        GtkTreeCellDataFunc draw;
        int text_col;
    };
    const ColDef defs[] = {
        {number_width_, 1.0f, 0, false, &ProcessView::drawNumber, -1},
        {col_width_[0] + 2 * kHeaderGap, 0.0f, inset + kHeaderGap, true, nullptr, kColName},
        {col_width_[1] + kHeaderGap, 0.0f, inset, true, &ProcessView::drawUser, kColUser},
        {col_width_[2], 1.0f, inset, false, &ProcessView::drawMem, -1},
        {col_width_[3] + kHeaderGap, 1.0f, inset, false, &ProcessView::drawCpu, -1},
    };
    for (const ColDef& d : defs) {
        GtkCellRenderer* r = textRenderer(d.xalign, d.xpad, d.ellipsize, row_height_);
        GtkTreeViewColumn* col = gtk_tree_view_column_new();
        gtk_tree_view_column_pack_start(col, r, TRUE);
        gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(col, d.width);
        if (d.text_col >= 0) gtk_tree_view_column_add_attribute(col, r, "text", d.text_col);
        if (d.draw) gtk_tree_view_column_set_cell_data_func(col, r, d.draw, this, nullptr);
        gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), col);
    }
    // An empty last column takes what width is left, so the CPU column ends
    // where its header does.
    GtkTreeViewColumn* filler = gtk_tree_view_column_new();
    gtk_tree_view_column_set_sizing(filler, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(filler, 1);
    gtk_tree_view_column_set_expand(filler, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), filler);
}

void ProcessView::drawNumber(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer) {
    // Only rows in sight are drawn, so the position is asked for a few dozen.
    GtkTreePath* path = gtk_tree_model_get_path(m, it);
    char num[16];
    std::snprintf(num, sizeof num, "%d", path ? gtk_tree_path_get_indices(path)[0] + 1 : 0);
    if (path) gtk_tree_path_free(path);
    const GdkRGBA c = rgba(grayColor(active_dark()));
    g_object_set(r, "text", num, "foreground-rgba", &c, nullptr);
}

void ProcessView::drawUser(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel*, GtkTreeIter*, gpointer) {
    const GdkRGBA c = rgba(grayColor(active_dark()));
    g_object_set(r, "foreground-rgba", &c, nullptr);
}

void ProcessView::drawMem(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer) {
    const GdkRGBA c = rgba(kMemColor);
    g_object_set(r, "text", memoryText(doubleAt(m, it, kColMem)).c_str(), "foreground-rgba", &c, nullptr);
}

void ProcessView::drawCpu(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer) {
    const double cpu = doubleAt(m, it, kColCpu);
    const GdkRGBA c = rgba(cpuColor(cpu));
    g_object_set(r, "text", cpuText(cpu).c_str(), "foreground-rgba", &c, nullptr);
}

bool ProcessView::rowBefore(const ProcessUsage& a, const ProcessUsage& b, SortColumn col, bool ascending) {
    int cmp = 0;
    switch (col) {
        case SortColumn::Name:
            cmp = keyText(a.name_key).compare(keyText(b.name_key));
            if (cmp == 0) cmp = a.name.compare(b.name);
            break;
        case SortColumn::User:
            cmp = a.user.compare(b.user);
            break;
        case SortColumn::Mem:
            cmp = a.memory_mb < b.memory_mb ? -1 : b.memory_mb < a.memory_mb ? 1 : 0;
            break;
        case SortColumn::Cpu:
            cmp = a.cpu_usage < b.cpu_usage ? -1 : b.cpu_usage < a.cpu_usage ? 1 : 0;
            break;
    }
    if (cmp != 0) return ascending ? cmp < 0 : cmp > 0;
    return a.pid < b.pid;
}

void ProcessView::sortRows(std::vector<ProcessUsage>& rows, SortColumn col, bool ascending) {
    // A merge sort stays in bounds even if a key is NaN.
    std::stable_sort(rows.begin(), rows.end(), [col, ascending](const ProcessUsage& a, const ProcessUsage& b) {
        return rowBefore(a, b, col, ascending);
    });
}

ProcessView::MergePlan ProcessView::planMerge(const RowMap& shown, const std::vector<ProcessUsage>& snapshot,
                                              std::optional<uid_t> only_uid) {
    MergePlan plan;
    // The snapshot's pids sorted once: a pid twice is found next to itself
    // (the first counts), and a shown pid is looked up by bisection. Rows
    // of other users, when only_uid asks, are skipped as if not there.
    std::vector<std::pair<int, size_t>> pids;
    pids.reserve(snapshot.size());
    for (size_t i = 0; i < snapshot.size(); ++i)
        if (!only_uid || snapshot[i].uid == *only_uid) pids.emplace_back(snapshot[i].pid, i);
    std::sort(pids.begin(), pids.end());
    std::vector<char> skip(snapshot.size(), only_uid ? 1 : 0);
    for (size_t k = 0; k < pids.size(); ++k) skip[pids[k].second] = k > 0 && pids[k].first == pids[k - 1].first ? 1 : 0;
    for (size_t i = 0; i < snapshot.size(); ++i) {
        if (skip[i]) continue;
        const ProcessUsage& p = snapshot[i];
        auto it = shown.find(p.pid);
        if (it == shown.end()) {
            plan.added.push_back(i);
            continue;
        }
        const ProcessUsage& o = it->second.p;
        // The same pid with another start time or name is a new process.
        const bool renewed = o.start_time != p.start_time || o.name != p.name;
        if (renewed || it->second.ended || o.cpu_usage != p.cpu_usage || o.memory_mb != p.memory_mb ||
            o.user != p.user || o.threads != p.threads)
            plan.changed.push_back(i);
        if (renewed) plan.renewed.push_back(i);
    }
    for (const auto& [pid, row] : shown) {
        auto at = std::lower_bound(pids.begin(), pids.end(), std::make_pair(pid, size_t{0}));
        if (at == pids.end() || at->first != pid) plan.removed.push_back(pid);
    }
    std::sort(plan.removed.begin(), plan.removed.end());
    return plan;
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

std::string ProcessView::commandLine(std::string_view raw) {
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    std::string line(raw);
    for (char& c : line)
        if (c == '\0') c = ' ';
    return textutil::displayText(line);
}

std::string ProcessView::tooltipText(const ProcessUsage& p, const std::string& cmdline) {
    std::string text = cmdline.empty() ? "[" + textutil::displayText(p.name) + "]" : cmdline;
    text += "\n" + L10n::tr("header.user") + ": " + textutil::displayText(p.user);
    if (p.start_time > 0) {
        if (GDateTime* t = g_date_time_new_from_unix_local(p.start_time)) {
            if (gchar* s = g_date_time_format(t, "%x %X")) {
                text += "\n";
                text += L10n::tr("tooltip.started", s);
                g_free(s);
            }
            g_date_time_unref(t);
        }
    }
    text += "\n" + L10n::tr("tooltip.threads", p.threads);
    return text;
}

void ProcessView::updateSortIndicators() {
    for (int c = 0; c < 4; ++c) {
        std::string text = header_base_[c];
        if (c == static_cast<int>(sort_col_)) text += sort_ascending_ ? " \u25B2" : " \u25BC";
        gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(header_btns_[c]))), text.c_str());
    }
}

const std::vector<ProcessUsage>& ProcessView::hubList() const { return info_.top_processes; }

void ProcessView::update() {
    const std::vector<ProcessUsage>& list = hubList();
    if (intake_idle_ != 0 && list.data() == intake_data_ && list.size() == intake_size_) return;
    applyList(list);
}

void ProcessView::setRow(Row& row, const ProcessUsage& p) {
    row.p = p;
    row.ended = false;
}

GtkTreeIter ProcessView::iterOf(const Row& row) const {
    GtkTreeIter it{};
    setIter(model_, &it, row.pos);
    return it;
}

void ProcessView::cancelIntake() {
    if (intake_idle_ != 0) g_source_remove(intake_idle_);
    intake_idle_ = 0;
    intake_data_ = nullptr;
    intake_size_ = 0;
    // Rows of a snapshot given up are made again from the next one.
    for (int pid : unlisted_) rows_.erase(pid);
    unlisted_.clear();
}

void ProcessView::applyList(const std::vector<ProcessUsage>& list) {
    cancelIntake();
    plan_ = planMerge(rows_, list, user_only_ ? std::optional<uid_t>(own_uid_) : std::nullopt);
    next_changed_ = 0;
    next_added_ = 0;
    // What ended, or whose pid passed to another process, is known now: its
    // selection goes at once. Ended rows go when the list is made good.
    for (size_t i : plan_.renewed)
        if (list[i].pid == selected_pid_) hideActionBar();
    for (int pid : plan_.removed) {
        if (pid == selected_pid_) hideActionBar();
        rows_.find(pid)->second.ended = true;
    }
    unlisted_.reserve(plan_.added.size());
    rows_.reserve(rows_.size() + plan_.added.size());
    if (plan_.changed.size() + plan_.added.size() > kSliceRows) {
        intake_data_ = list.data();
        intake_size_ = list.size();
        intake_idle_ = g_idle_add(callback::once<&ProcessView::onIntakeSlice>, this);
        return;
    }
    takeRows(list, SIZE_MAX);
    finishList(list);
}

void ProcessView::onIntakeSlice() {
    intake_idle_ = 0;
    const std::vector<ProcessUsage>& list = hubList();
    // The hub took a newer snapshot meanwhile: that one is taken in instead.
    if (list.data() != intake_data_ || list.size() != intake_size_) {
        applyList(list);
        return;
    }
    if (!takeRows(list, kSliceRows)) {
        intake_idle_ = g_idle_add(callback::once<&ProcessView::onIntakeSlice>, this);
        return;
    }
    intake_data_ = nullptr;
    intake_size_ = 0;
    finishList(list);
}

bool ProcessView::takeRows(const std::vector<ProcessUsage>& list, size_t budget) {
    // Changed rows take their figures in place (the view redraws the ones
    // in sight); their order is made good at the end.
    for (; next_changed_ < plan_.changed.size() && budget > 0; ++next_changed_, --budget) {
        const ProcessUsage& p = list[plan_.changed[next_changed_]];
        auto found = rows_.find(p.pid);
        if (found == rows_.end()) continue;  // dropped meanwhile by a re-sort
        Row& row = found->second;
        setRow(row, p);
        if (row.pos >= order_.size() || order_[row.pos] != &row) continue;
        GtkTreeIter it = iterOf(row);
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(row.pos), -1);
        gtk_tree_model_row_changed(model_, path, &it);
        gtk_tree_path_free(path);
    }
    for (; next_added_ < plan_.added.size() && budget > 0; ++next_added_, --budget) {
        const ProcessUsage& p = list[plan_.added[next_added_]];
        auto [at, fresh] = rows_.try_emplace(p.pid);
        if (!fresh) continue;
        setRow(at->second, p);
        at->second.listed = false;
        unlisted_.push_back(p.pid);
    }
    return next_changed_ == plan_.changed.size() && next_added_ == plan_.added.size();
}

void ProcessView::finishList(const std::vector<ProcessUsage>& list) {
    const bool hold = !list.empty() && pointerOverList();
    if (order_.empty() && !unlisted_.empty()) {
        fillDetached();
        syncSelection();
        gtk_widget_set_visible(note_, rows_.empty());
        return;
    }
    // Under the pointer the rows keep their places: ended ones stay until
    // the pointer leaves, newcomers go last.
    bool moved = !plan_.changed.empty() || !unlisted_.empty();
    if (!hold) moved = dropEndedRows() || moved;
    for (int pid : unlisted_) {
        Row& row = rows_.find(pid)->second;
        row.listed = true;
        row.pos = order_.size();
        order_.push_back(&row);
        GtkTreeIter it = iterOf(row);
        GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(row.pos), -1);
        gtk_tree_model_row_inserted(model_, path, &it);
        gtk_tree_path_free(path);
    }
    std::vector<int>().swap(unlisted_);

    if (hold) {
        // The order is made good once the pointer leaves.
        unsorted_ = unsorted_ || moved;
    } else if (moved || unsorted_) {
        sortRowsShown();
    }
    syncSelection();
    gtk_widget_set_visible(note_, rows_.empty());
}

void ProcessView::fillDetached() {
    // The first fill of thousands of rows: told one at a time, the view would
    // grow its row tree one node and one signal per row; taking the model
    // back lets it read the whole list in one pass.
    g_object_ref(model_);
    gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), nullptr);
    order_.reserve(unlisted_.size());
    for (int pid : unlisted_) {
        Row& row = rows_.find(pid)->second;
        row.listed = true;
        row.pos = order_.size();
        order_.push_back(&row);
    }
    std::vector<int>().swap(unlisted_);
    unsorted_ = false;
    sortPositions(order_, sort_col_, sort_ascending_, sort_keys_);
    sorted_.resize(order_.size());
    for (size_t i = 0; i < sort_keys_.size(); ++i) {
        sorted_[i] = order_[sort_keys_[i].pos];
        sorted_[i]->pos = i;
    }
    order_.swap(sorted_);
    gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), model_);
    g_object_unref(model_);
}

bool ProcessView::dropEndedRows() {
    gone_pos_.clear();
    gone_pids_.clear();
    size_t kept = 0;
    for (size_t i = 0; i < order_.size(); ++i) {
        Row* r = order_[i];
        if (r->ended) {
            gone_pos_.push_back(static_cast<int>(i));
            gone_pids_.push_back(r->p.pid);
            continue;
        }
        r->pos = kept;
        order_[kept++] = r;
    }
    if (gone_pos_.empty()) return false;
    order_.resize(kept);
    // Last first, so the positions told are those the view still holds.
    for (auto it = gone_pos_.rbegin(); it != gone_pos_.rend(); ++it) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(*it, -1);
        gtk_tree_model_row_deleted(model_, path);
        gtk_tree_path_free(path);
    }
    for (int pid : gone_pids_) rows_.erase(pid);
    return true;
}

void ProcessView::sortRowsShown() {
    unsorted_ = false;
    // Sorted here on keys taken out of the rows, then told to the view as
    // one permutation.
    sortPositions(order_, sort_col_, sort_ascending_, sort_keys_);
    bool same = true;
    for (size_t i = 0; i < sort_keys_.size() && same; ++i) same = sort_keys_[i].pos == i;
    if (same) return;
    new_order_.resize(sort_keys_.size());
    sorted_.resize(sort_keys_.size());
    for (size_t i = 0; i < sort_keys_.size(); ++i) {
        new_order_[i] = static_cast<int>(sort_keys_[i].pos);
        sorted_[i] = order_[sort_keys_[i].pos];
        sorted_[i]->pos = i;
    }
    order_.swap(sorted_);
    GtkTreePath* root = gtk_tree_path_new();
    gtk_tree_model_rows_reordered(model_, root, nullptr, new_order_.data());
    gtk_tree_path_free(root);
    reannounceVisibleRows();
}

void ProcessView::sortPositions(const std::vector<Row*>& rows, SortColumn col, bool ascending,
                                std::vector<SortKey>& keys) {
    keys.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ProcessUsage& p = rows[i]->p;
        SortKey& k = keys[i];
        k.pos = i;
        k.pid = p.pid;
        k.text = col == SortColumn::Name ? &keyText(p.name_key) : col == SortColumn::User ? &p.user : nullptr;
        k.tie = col == SortColumn::Name ? &p.name : nullptr;
        const double v = col == SortColumn::Mem ? p.memory_mb : col == SortColumn::Cpu ? p.cpu_usage : 0.0;
        // NaN sorts as the lowest figure, so the order stays a strict one.
        k.number = std::isnan(v) ? -HUGE_VAL : v;
    }
    // As rowBefore: the key in the asked direction, then the pid.
    std::sort(keys.begin(), keys.end(), [ascending](const SortKey& a, const SortKey& b) {
        int cmp = 0;
        if (a.text) {
            cmp = a.text->compare(*b.text);
            if (cmp == 0 && a.tie) cmp = a.tie->compare(*b.tie);
        } else {
            cmp = a.number < b.number ? -1 : b.number < a.number ? 1 : 0;
        }
        if (cmp != 0) return ascending ? cmp < 0 : cmp > 0;
        return a.pid < b.pid;
    });
}

void ProcessView::reannounceVisibleRows() {
    // The view keeps its row nodes in place and moves only their contents;
    // its accessible keeps the texts it had read per node, so the rows in
    // sight are told again, as a screen reader reads them.
    GtkTreePath* first = nullptr;
    GtkTreePath* last = nullptr;
    if (!gtk_tree_view_get_visible_range(GTK_TREE_VIEW(tree_), &first, &last)) return;
    const int from = gtk_tree_path_get_indices(first)[0];
    const int to = gtk_tree_path_get_indices(last)[0];
    gtk_tree_path_free(first);
    gtk_tree_path_free(last);
    for (int i = std::max(0, from); i <= to && static_cast<size_t>(i) < order_.size(); ++i) {
        GtkTreeIter it = iterOf(*order_[static_cast<size_t>(i)]);
        GtkTreePath* path = gtk_tree_path_new_from_indices(i, -1);
        gtk_tree_model_row_changed(model_, path, &it);
        gtk_tree_path_free(path);
    }
}

void ProcessView::syncSelection() {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
    auto it = rows_.find(selected_pid_);
    if (selected_pid_ < 0 || it == rows_.end() || it->second.ended || !it->second.listed) {
        gtk_tree_selection_unselect_all(sel);
        return;
    }
    GtkTreeIter iter = iterOf(it->second);
    if (!gtk_tree_selection_iter_is_selected(sel, &iter)) gtk_tree_selection_select_iter(sel, &iter);
}

bool ProcessView::pointerOverList() const {
    if (pointer_override_ >= 0) return pointer_override_ == 1;
    if (!gtk_widget_get_mapped(tree_)) return false;
    GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(tree_));
    GdkDisplay* display = gtk_widget_get_display(tree_);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!bin || !pointer) return false;
    int x = 0, y = 0;
    gdk_window_get_device_position(bin, pointer, &x, &y, nullptr);
    GdkRectangle visible{};
    gtk_tree_view_get_visible_rect(GTK_TREE_VIEW(tree_), &visible);
    return x >= 0 && y >= 0 && x < visible.width && y < visible.height;
}

std::vector<int> ProcessView::shownPids() const {
    std::vector<int> out;
    GtkTreeIter it;
    GtkTreeModel* m = model_;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it))
        out.push_back(pidAt(m, &it));
    return out;
}

bool ProcessView::pressRow(int pid) {
    auto it = rows_.find(pid);
    if (it == rows_.end() || it->second.ended || !it->second.listed) return false;
    onProcessSelected(pid, it->second.p.name, it->second.p.start_ticks);
    return true;
}

void ProcessView::onProcessSelected(int pid, const std::string& name, uint64_t start_ticks) {
    if (pid == selected_pid_) {
        hideActionBar();
        syncSelection();
        return;
    }
    selected_pid_ = pid;
    selected_name_ = name;
    confirm_mode_ = false;
    takeProcessHandle(pid, name, start_ticks);
    showActionBar();
    syncSelection();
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
    if (tree_) gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)));
}

void ProcessView::takeProcessHandle(int pid, const std::string& name, uint64_t start_ticks) {
    dropProcessHandle();
    if (pid <= 0) return;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;  // already gone
    // The row is up to one refresh old: the pid may already belong to
    // someone else, of the same name or not. Keep the handle only if it
    // still names the listed process (its name and its start), and if that
    // process is still alive after its stat was read (else the stat could
    // come from a newcomer).
    // (A process of another user refuses even the null signal, but lives.)
    std::string now;
    uint64_t now_start = 0;
    const bool same =
        currentProcess(pid, now, now_start) && now == name && (start_ticks == 0 || now_start == start_ticks);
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
    // Asked for: the new order is shown at once, ended rows go.
    dropEndedRows();
    sortRowsShown();
    syncSelection();
}

gboolean ProcessView::onTreePress(GtkWidget*, GdkEventButton* ev) {
    // The tree's own handling (selection, focus, drags) stays out: a press
    // selects or deselects through the page. The extra events of a double or
    // triple click are not new presses.
    if (!ev || ev->type != GDK_BUTTON_PRESS) return TRUE;
    if (ev->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(tree_))) return TRUE;
    GtkTreePath* path = nullptr;
    if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree_), static_cast<int>(ev->x), static_cast<int>(ev->y), &path,
                                       nullptr, nullptr, nullptr))
        return TRUE;
    GtkTreeIter it;
    const bool ok = gtk_tree_model_get_iter(model_, &it, path);
    gtk_tree_path_free(path);
    if (ok) pressRow(pidAt(model_, &it));
    return TRUE;
}

gboolean ProcessView::onTreeLeave(GtkWidget*, GdkEventCrossing* ev) {
    if (ev && ev->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    if (!unsorted_ && std::none_of(order_.begin(), order_.end(), [](const Row* r) { return r->ended; })) return FALSE;
    dropEndedRows();
    sortRowsShown();
    syncSelection();
    return FALSE;
}

gboolean ProcessView::onQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip) {
    GtkTreeModel* m = nullptr;
    GtkTreePath* path = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_view_get_tooltip_context(GTK_TREE_VIEW(tree_), &x, &y, keyboard, &m, &path, &it)) return FALSE;
    auto row = rows_.find(pidAt(m, &it));
    const bool found = row != rows_.end();
    if (found) {
        // One small read for the one row asked about.
        std::string raw;
        fileutil::readFile("/proc/" + std::to_string(row->second.p.pid) + "/cmdline", raw, kCmdlineMax);
        gtk_tooltip_set_text(tip, tooltipText(row->second.p, row->second.ended ? "" : commandLine(raw)).c_str());
        gtk_tree_view_set_tooltip_row(GTK_TREE_VIEW(tree_), tip, path);
    }
    gtk_tree_path_free(path);
    return found;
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
