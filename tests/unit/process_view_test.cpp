/*
 * Checks the static functions of ProcessView with tables of inputs and expected results: cell
 * texts and colours, sort order, the plan that merges a snapshot into the shown rows, tooltip text
 * and column widths. The sort, merge and tooltip tests build their process records through row,
 * and the merge test then sets start time and uid on top. No test leaves state behind for another,
 * so they can run in any order. A failing table entry is identified by the input or label streamed
 * or traced with it.
 */
#include "popup/process_view.h"

#include <gtest/gtest.h>

#include "config/l10n.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using Col = ProcessView::SortColumn;
using Color = ProcessView::TextColor;

TEST(ProcessViewText, Memory) {
    // The unit is chosen from the unrounded value: 1023.6 is below 1024, so it stays in megabytes
    // and only then rounds to "1024M", while 1024 itself becomes "1.0G".
    const std::pair<double, const char*> cases[] = {
        {1536, "1.5G"}, {1024, "1.0G"}, {1023.6, "1024M"}, {1023.4, "1023M"},
        {0.4, "0M"},    {0, "0M"},      {10240, "10.0G"},  {262144, "256.0G"},
    };
    for (const auto& [mb, text] : cases) EXPECT_EQ(ProcessView::memoryText(mb), text) << mb;
}

TEST(ProcessViewText, CpuTextAndColour) {
    const Color green{0x3333, 0xCCCC, 0x3333}, yellow{0xE666, 0xCCCC, 0x0000}, red{0xFFFF, 0x3333, 0x3333};
    struct Case {
        double cpu;
        const char* text;
        Color colour;
    };
    // Colour follows the raw figure and not the printed one: 49.99 prints as "50.0" yet stays
    // green, and 99.99 prints as "100.0" yet stays yellow. Both limits are inclusive, so 50 is
    // yellow and 100 is red.
    const Case cases[] = {
        {0, "0.0", green},        {49.99, "50.0", green}, {50, "50.0", yellow},
        {99.99, "100.0", yellow}, {100, "100.0", red},    {250.04, "250.0", red},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessView::cpuText(c.cpu), c.text) << c.cpu;
        EXPECT_TRUE(ProcessView::cpuColor(c.cpu) == c.colour) << c.cpu;
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE(ProcessView::grayColor(true) == (Color{0xAAAA, 0xAAAA, 0xAAAA}));
    EXPECT_TRUE(ProcessView::grayColor(false) == (Color{0x8080, 0x8080, 0x8080}));
}

namespace {
ProcessUsage row(int pid, const std::string& name, const std::string& user, double cpu, double mem) {
    ProcessUsage p;
    p.pid = pid;
    p.name = name;
    // Derived once from the name; changing name on a returned row leaves this key behind.
    p.name_key = processNameKey(name);
    p.user = user;
    p.cpu_usage = cpu;
    p.memory_mb = mem;
    return p;
}

std::vector<int> sortedPids(Col col, bool ascending) {
    // Pids 1 and 5 share user, CPU and memory, and pids 2 and 4 share a user, so the order of ties
    // shows up in the results.
    std::vector<ProcessUsage> rows = {
        row(1, "bash", "root", 3.0, 10.0), row(2, "Xorg", "alice", 12.5, 300.0), row(3, "ba", "bob", 0.5, 2048.0),
        row(4, "zsh", "alice", 7.25, 0.4), row(5, "Bash", "root", 3.0, 10.0),
    };
    ProcessView::sortRows(rows, col, ascending);
    std::vector<int> pids;
    for (const auto& r : rows) pids.push_back(r.pid);
    return pids;
}
}  // namespace

// Names compare without regard to case (a prefix first), equal keys by pid,
// lowest first in either direction.
TEST(ProcessViewSort, EachColumnBothWays) {
    struct Case {
        Col col;
        bool ascending;
        std::vector<int> pids;
    };
    // Under User, ascending gives alice (2, 4), bob (3), root (1, 5). Descending reverses the
    // groups but not the pids inside them: 1, 5, 3, 2, 4.
    const Case cases[] = {
        {Col::Name, true, {3, 5, 1, 2, 4}},  {Col::Name, false, {4, 2, 1, 5, 3}}, {Col::User, true, {2, 4, 3, 1, 5}},
        {Col::User, false, {1, 5, 3, 2, 4}}, {Col::Mem, true, {4, 1, 5, 2, 3}},   {Col::Mem, false, {3, 2, 1, 5, 4}},
        {Col::Cpu, true, {3, 1, 5, 4, 2}},   {Col::Cpu, false, {2, 4, 1, 5, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedPids(c.col, c.ascending), c.pids) << static_cast<int>(c.col) << c.ascending;
}

// One snapshot against the rows shown: what is added, removed, changed, and
// which pid now names another process.
TEST(ProcessViewMerge, PlanTable) {
    // The defaults give two calls with the same pid and figures the same name, start time and
    // owner, so a case differs only in what it spells out.
    auto p = [](int pid, double cpu, double mem, const char* name = "a", int64_t start = 100, uid_t uid = 0) {
        ProcessUsage u = row(pid, name, "root", cpu, mem);
        u.start_time = start;
        u.uid = uid;
        return u;
    };
    auto u = [&p](int pid, uid_t uid) { return p(pid, 0, 1, "a", 100, uid); };
    using Plan = ProcessView::MergePlan;
    struct Case {
        const char* what;
        std::vector<ProcessUsage> shown;
        std::vector<int> ended;  // shown rows held after their process ended
        std::vector<ProcessUsage> snapshot;
        // Holds pids, in ascending order: shown rows 3 and 1 that both end are expected as 1, 3.
        std::vector<int> removed;
        // These hold positions in the snapshot, not pids, counted before any uid filter. A renewed
        // row is listed under changed as well.
        std::vector<size_t> added, changed, renewed;
        std::optional<uid_t> only_uid;  // "My Processes": that uid's rows alone
    };
    // A later start time alone makes a row renewed, even under the same name. A held ended row
    // that returns counts as changed though its figures are equal. Of a repeated pid the first
    // entry wins, but the uid filter comes before that: with uid 7 wanted, pid 4 owned by 5 and
    // then by 7 adds position 1. The same filter removes a shown row whose new owner is someone
    // else.
    const Case cases[] = {
        {"first snapshot", {}, {}, {p(1, 0, 1), p(2, 5, 1)}, {}, {0, 1}, {}, {}, {}},
        {"nothing new", {p(1, 0, 1), p(2, 5, 1)}, {}, {p(2, 5, 1), p(1, 0, 1)}, {}, {}, {}, {}, {}},
        {"cpu and memory change", {p(1, 0, 1), p(2, 5, 1)}, {}, {p(1, 0, 2), p(2, 7, 1)}, {}, {}, {0, 1}, {}, {}},
        {"one ends, one starts", {p(1, 0, 1), p(2, 5, 1)}, {}, {p(3, 0, 1), p(2, 5, 1)}, {1}, {0}, {}, {}, {}},
        {"all end", {p(3, 0, 1), p(1, 0, 1)}, {}, {}, {1, 3}, {}, {}, {}, {}},
        {"pid taken by a new process", {p(1, 0, 1)}, {}, {p(1, 0, 1, "b", 200)}, {}, {}, {0}, {0}, {}},
        {"same name, later start", {p(1, 0, 1)}, {}, {p(1, 0, 1, "a", 101)}, {}, {}, {0}, {0}, {}},
        {"held ended row comes back", {p(1, 0, 1)}, {1}, {p(1, 0, 1)}, {}, {}, {0}, {}, {}},
        {"a pid twice counts once", {}, {}, {p(4, 0, 1), p(4, 9, 9)}, {}, {0}, {}, {}, {}},
        {"own rows only", {}, {}, {u(1, 5), u(2, 7), u(3, 7)}, {}, {1, 2}, {}, {}, 7u},
        {"a row that changed owner goes", {u(1, 7), u(2, 7)}, {}, {u(1, 5), u(2, 7)}, {1}, {}, {}, {}, 7u},
        {"own pid twice beside another's", {}, {}, {u(4, 5), u(4, 7)}, {}, {1}, {}, {}, 7u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessView::RowMap shown;
        for (const auto& s : c.shown) shown[s.pid].p = s;
        // Indexing would create a blank row for an unknown pid, so each pid in ended must be in
        // shown too.
        for (int pid : c.ended) shown[pid].ended = true;
        Plan plan = ProcessView::planMerge(shown, c.snapshot, c.only_uid);
        EXPECT_EQ(plan.removed, c.removed);
        EXPECT_EQ(plan.added, c.added);
        EXPECT_EQ(plan.changed, c.changed);
        EXPECT_EQ(plan.renewed, c.renewed);
    }
}

TEST(ProcessViewTooltip, CommandLineUserStartAndThreads) {
    // The length is explicit because a plain literal would stop at the first NUL. The 23 bytes are
    // 12 + 1 + 5 + 1 + 3 + 1, and the final NUL must not become a trailing blank.
    EXPECT_EQ(ProcessView::commandLine(std::string("/usr/bin/foo\0--bar\0x y\0", 23)), "/usr/bin/foo --bar x y");
    EXPECT_EQ(ProcessView::commandLine(""), "");
    ProcessUsage k = row(9, "kworker/u60:3-kvfree_rcu_reclaim", "root", 0, 0);
    k.threads = 1;
    // With an empty command line the first line falls back to the name in square brackets.
    const std::string kt = ProcessView::tooltipText(k, "");
    EXPECT_EQ(kt.substr(0, kt.find('\n')), "[kworker/u60:3-kvfree_rcu_reclaim]");
    EXPECT_NE(kt.find("User: root"), std::string::npos) << kt;
    EXPECT_NE(kt.find("Threads: 1"), std::string::npos) << kt;
    EXPECT_EQ(kt.find("Started"), std::string::npos) << "no start time known";
    ProcessUsage b = row(10, "bash", "alice", 0, 0);
    b.threads = 4;
    b.start_time = 1700000000;
    const std::string bt = ProcessView::tooltipText(b, "bash -l");
    EXPECT_EQ(bt.substr(0, bt.find('\n')), "bash -l");
    // Only the label is compared, which keeps the test independent of how the date is written.
    EXPECT_NE(bt.find("Started: "), std::string::npos) << bt;
    EXPECT_NE(bt.find("Threads: 4"), std::string::npos) << bt;
}

TEST(ProcessViewSort, EmptyAndNaNStayInBounds) {
    std::vector<ProcessUsage> none;
    ProcessView::sortRows(none, Col::Cpu, false);
    EXPECT_TRUE(none.empty());
    std::vector<ProcessUsage> rows(50);
    // Every third row is NaN, which compares false with any number. A plain less-than would then
    // break the strict weak ordering std::sort requires, and the sort could run outside the range.
    // Where the NaN rows land is left open.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].cpu_usage = i % 3 ? double(i) : std::nan("");
    ProcessView::sortRows(rows, Col::Cpu, false);
    EXPECT_EQ(rows.size(), 50u);
}

// Translated headers widen their columns; the name column gives way so the
// four still fit the page, but never below its own header.
TEST(ProcessViewColumns, WidenForHeadersWithinTheBudget) {
    using W = std::array<int, 4>;
    struct Case {
        W needs;
        W widths;
    };
    // In the third case the last three columns take 330 and the name column drops from 190 to 134,
    // 464 in all. In the fourth its header needs 150, so it stops there and the total reaches 480.
    const Case cases[] = {
        {{60, 40, 35, 40}, {190, 70, 55, 55}},         // English-sized headers
        {{80, 104, 92, 70}, {190, 104, 92, 70}},       // wide User and Mem: still room
        {{80, 120, 110, 100}, {134, 120, 110, 100}},   // name column shrinks to fit
        {{150, 120, 110, 100}, {150, 120, 110, 100}},  // never below its own header
        {{200, 40, 35, 40}, {200, 70, 55, 55}},
    };
    for (const Case& c : cases) {
        W w = ProcessView::columnWidths(c.needs);
        EXPECT_EQ(w, c.widths);
        for (int i = 0; i < 4; ++i) EXPECT_GE(w[i], c.needs[i]);
        // The smallest total the rules permit: the name column may shrink to its header, the
        // others no further than their base width. If even this exceeds the budget, no layout can
        // meet it and the sum is not checked.
        int least = c.needs[0];
        for (int i = 1; i < 4; ++i) least += std::max(c.needs[i], ProcessView::kBaseWidths[i]);
        if (least <= ProcessView::kColumnsBudget) {
            EXPECT_LE(std::accumulate(w.begin(), w.end(), 0), ProcessView::kColumnsBudget);
        }
    }
}
