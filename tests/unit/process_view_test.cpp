#include "popup/process_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using Col = ProcessView::SortColumn;
using Color = ProcessView::TextColor;

TEST(ProcessViewText, Memory) {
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
    const Case cases[] = {
        {0, "0.0", green},        {49.99, "50.0", green}, {50, "50.0", yellow},
        {99.99, "100.0", yellow}, {100, "100.0", red},    {250.04, "250.0", red},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessView::cpuText(c.cpu), c.text) << c.cpu;
        EXPECT_TRUE(ProcessView::cpuColor(c.cpu) == c.colour) << c.cpu;
    }
    EXPECT_TRUE(ProcessView::grayColor(true) == (Color{0xAAAA, 0xAAAA, 0xAAAA}));
    EXPECT_TRUE(ProcessView::grayColor(false) == (Color{0x8080, 0x8080, 0x8080}));
}

namespace {
std::vector<int> sortedPids(Col col, bool ascending) {
    std::vector<ProcessUsage> rows = {
        {1, "bash", "root", 3.0, 10.0, 0},
        {2, "Xorg", "alice", 12.5, 300.0, 1000},
        {3, "ba", "bob", 0.5, 2048.0, 1001},
        {4, "zsh", "Alice", 7.25, 0.4, 1002},
    };
    ProcessView::sortRows(rows, col, ascending);
    std::vector<int> pids;
    for (const auto& r : rows) pids.push_back(r.pid);
    return pids;
}
}  // namespace

// Texts compare byte by byte: capitals first, a prefix before its longer forms.
TEST(ProcessViewSort, EachColumnBothWays) {
    struct Case {
        Col col;
        bool ascending;
        std::vector<int> pids;
    };
    const Case cases[] = {
        {Col::Name, true, {2, 3, 1, 4}},  {Col::Name, false, {4, 1, 3, 2}}, {Col::User, true, {4, 2, 3, 1}},
        {Col::User, false, {1, 3, 2, 4}}, {Col::Mem, true, {4, 1, 2, 3}},   {Col::Mem, false, {3, 2, 1, 4}},
        {Col::Cpu, true, {3, 1, 4, 2}},   {Col::Cpu, false, {2, 4, 1, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedPids(c.col, c.ascending), c.pids) << static_cast<int>(c.col) << c.ascending;
}

TEST(ProcessViewSort, EmptyAndNaNStayInBounds) {
    std::vector<ProcessUsage> none;
    ProcessView::sortRows(none, Col::Cpu, false);
    EXPECT_TRUE(none.empty());
    std::vector<ProcessUsage> rows(50);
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
        int least = c.needs[0];
        for (int i = 1; i < 4; ++i) least += std::max(c.needs[i], ProcessView::kBaseWidths[i]);
        if (least <= ProcessView::kColumnsBudget) {
            EXPECT_LE(std::accumulate(w.begin(), w.end(), 0), ProcessView::kColumnsBudget);
        }
    }
}
