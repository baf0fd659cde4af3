#include "measure/system_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    std::string what;
    double at_ms;
};

// Runs the default main loop for the given time.
void runLoopFor(int ms) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

void record(SystemInfo& si, std::vector<Event>& events, Clock::time_point t0) {
    auto ms = [t0] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    si.on_fast_update = [&events, ms] { events.push_back({"fast", ms()}); };
    si.on_slow_update = [&events, ms] { events.push_back({"slow", ms()}); };
}

// Runs the loop until done() or for at most bound_ms more: a worker's scan
// of a busy /proc may end late, and a timer test is about periods, not speed.
template <typename Done>
void runLoopUntil(Done done, int bound_ms) {
    for (int waited = 0; !done() && waited < bound_ms; waited += 50) runLoopFor(50);
}

size_t countOf(const std::vector<Event>& events, const char* what) {
    size_t n = 0;
    for (const auto& e : events) n += e.what == what ? 1 : 0;
    return n;
}

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.what);
    return out;
}

}  // namespace

TEST(SystemInfo, StartsEmptyOnAnUnreadableSystem) {
    SystemInfo si("/nonexistent-root");
    EXPECT_EQ(si.active_tab, "cpu");
    EXPECT_TRUE(si.core_usages.empty());
    EXPECT_FALSE(si.cpu_temperature.has_value());
    EXPECT_TRUE(si.top_processes.empty());
    EXPECT_FALSE(si.gpus().empty());
    bool fired = false;
    si.on_fast_update = [&] { fired = true; };
    si.updateFast();
    EXPECT_TRUE(fired);
    EXPECT_EQ(si.memory_info.total_bytes, 0u);
}

// Half a second after start one fast and one slow refresh run back to back;
// then the fast one repeats every 2 s. A process page makes the slow one sample.
TEST(SystemInfo, StartupRefreshThenPeriodicTimers) {
    SystemInfo si;
    si.active_tab = "processes";
    std::vector<Event> events;
    auto t0 = Clock::now();
    record(si, events, t0);
    si.start();
    runLoopFor(2400);
    runLoopUntil([&] { return countOf(events, "slow") >= 1; }, 3000);
    si.stop();
    // The slow refresh reports when its scan ends, which a loaded machine
    // may put after the second fast one.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].what, "fast");
    EXPECT_EQ(countOf(events, "slow"), 1u);
    EXPECT_GE(events[0].at_ms, 490);
    std::vector<double> fast;
    for (const auto& e : events)
        if (e.what == "fast") fast.push_back(e.at_ms);
    ASSERT_GE(fast.size(), 2u);
    EXPECT_GE(fast[1], 1990);
    EXPECT_FALSE(si.running());
}

// Away from the process pages the slow refresh samples nothing and reports nothing.
TEST(SystemInfo, SlowRefreshOnlyOnProcessPages) {
    SystemInfo si;
    std::vector<Event> events;
    record(si, events, Clock::now());
    si.start();
    runLoopFor(5300);
    si.stop();
    EXPECT_EQ(names(events), (std::vector<std::string>{"fast", "fast", "fast"}));
    EXPECT_TRUE(si.top_processes.empty());

    // The scan runs on a worker over half a second; the main loop only
    // takes its result, and a second request meanwhile starts nothing new.
    si.active_tab = "myProcesses";
    events.clear();
    const auto asked = Clock::now();
    si.updateSlow();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(si.scanRunning());
    si.updateSlow();
    for (int i = 0; i < 100 && events.empty(); ++i) runLoopFor(50);
    EXPECT_EQ(names(events), std::vector<std::string>{"slow"});
    const double took_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    EXPECT_GE(took_ms, 500);
    // One list for both pages: the test's own process is in it.
    EXPECT_TRUE(std::any_of(si.top_processes.begin(), si.top_processes.end(),
                            [](const ProcessUsage& p) { return p.pid == getpid() && p.uid == getuid(); }));

    // Leaving the page drops the lists: nothing measured before is shown
    // when a page opens again, and a scan under way is dropped.
    si.updateSlow();
    si.active_tab = "cpu";
    si.activeTabChanged();
    EXPECT_TRUE(si.top_processes.empty());
    si.active_tab = "processes";
    si.updateSlow();
    si.active_tab = "";
    si.activeTabChanged();
    EXPECT_FALSE(si.scanRunning());
    events.clear();
    runLoopFor(800);
    EXPECT_TRUE(events.empty());
}

// The two periods: over ten and a half seconds a hub on a process page
// refreshes fast at 0.5, 2, 4, 6, 8 and 10 s and slow at 0.5, 5 and 10 s;
// a hub on the CPU page reports no slow refresh at all.
TEST(SystemInfo, FastEveryTwoSecondsSlowEveryFive) {
    SystemInfo procs, cpu;
    procs.active_tab = "processes";
    std::vector<Event> pe, ce;
    const auto t0 = Clock::now();
    record(procs, pe, t0);
    record(cpu, ce, t0);
    procs.start();
    cpu.start();
    runLoopFor(10600);
    // The third slow refresh reports when its scan ends.
    runLoopUntil([&] { return countOf(pe, "slow") >= 3; }, 1300);
    procs.stop();
    cpu.stop();

    // Only what happened within the 10.6 s counts; the extra wait above is
    // for a late slow report alone.
    auto times = [](const std::vector<Event>& events, const char* what, double until_ms) {
        std::vector<double> out;
        for (const auto& e : events)
            if (e.what == what && e.at_ms < until_ms) out.push_back(e.at_ms);
        return out;
    };
    // Timers never fire early; a loaded machine may make them late, and a
    // slow refresh also waits for its scan.
    auto expectNear = [](const std::vector<double>& got, const std::vector<double>& want, double late_ms,
                         const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_GE(got[i], want[i] - 5) << what << " " << i;
            EXPECT_LT(got[i], want[i] + late_ms) << what << " " << i;
        }
    };
    expectNear(times(pe, "fast", 10600), {500, 2000, 4000, 6000, 8000, 10000}, 450, "fast");
    // The first slow refresh measures over half a second from start-up's.
    expectNear(times(pe, "slow", 11900), {1000, 5000, 10000}, 1500, "slow");
    EXPECT_EQ(times(ce, "fast", 10600).size(), 6u);
    EXPECT_TRUE(times(ce, "slow", 11900).empty());
}

TEST(SystemInfo, StopIsIdempotentAndRemovesEverySource) {
    SystemInfo si;
    si.stop();
    si.stop();
    std::vector<Event> events;
    record(si, events, Clock::now());
    si.start();
    EXPECT_TRUE(si.running());
    si.stop();
    si.stop();
    EXPECT_FALSE(si.running());
    runLoopFor(700);
    EXPECT_TRUE(events.empty());
}

// Destroying a started hub leaves no timer behind that could call into it.
TEST(SystemInfo, DestructionRemovesTimers) {
    bool fired = false;
    {
        auto si = std::make_unique<SystemInfo>();
        si->on_fast_update = [&] { fired = true; };
        si->start();
    }
    runLoopFor(700);
    EXPECT_FALSE(fired);
}

// The fast refresh reads no process lists; the last ones stay by position.
TEST(SystemInfo, FastRefreshCarriesGpuProcessListsForward) {
    SystemInfo si;
    si.updateFast();
    ASSERT_FALSE(si.gpu_usages.empty());
    si.gpu_usages[0].processes = {{42, "game", 512}};
    si.updateFast();
    ASSERT_EQ(si.gpu_usages[0].processes.size(), 1u);
    EXPECT_EQ(si.gpu_usages[0].processes[0].pid, 42);
    EXPECT_EQ(si.gpu_usages.size(), si.gpus().size());
}

// A fast reader that throws skips only itself: the readers after it still
// read, the observer still runs, and the failed one keeps its last reading.
TEST(SystemInfo, AThrowingFastReaderStopsNoOther) {
    ScratchTree tree;
    auto write = [&](int tick) {
        std::string stat = "cpu  1 0 1 0\n";
        for (int c = 0; c <= tick; ++c) stat += "cpu" + std::to_string(c) + " 1 0 1 0\n";
        tree.write("proc/stat", stat);
        tree.write("proc/meminfo", "MemTotal: " + std::to_string(tick) + " kB\nMemAvailable: 0 kB\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_input", std::to_string(tick * 1000) + "\n");
    };
    tree.write("proc/net/dev", "header\nheader\n  eth0: 0 0 0 0 0 0 0 0 0\n");
    tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    write(0);
    SystemInfo si(tree.root());
    si.updateFast();

    const std::vector<std::string> readers = {"cpu", "temperature", "gpu", "network", "memory", "disk"};
    int tick = 0;
    for (const std::string& failing : readers) {
        ++tick;
        write(tick);
        std::vector<std::string> reached;
        si.before_fast_read = [&](std::string_view name) {
            reached.emplace_back(name);
            if (name == failing) throw std::runtime_error("reader failed");
        };
        bool observed = false;
        si.on_fast_update = [&] { observed = true; };
        si.updateFast();

        EXPECT_EQ(reached, readers) << failing;
        EXPECT_TRUE(observed) << failing;
        // This tick's reading, or the last one for the reader that failed.
        const int cpu_tick = failing == "cpu" ? tick - 1 : tick;
        const int temp_tick = failing == "temperature" ? tick - 1 : tick;
        const int mem_tick = failing == "memory" ? tick - 1 : tick;
        EXPECT_EQ(si.core_usages.size(), static_cast<size_t>(cpu_tick + 1)) << failing;
        EXPECT_EQ(si.cpu_temperature, std::optional<double>(temp_tick)) << failing;
        EXPECT_EQ(si.memory_info.total_bytes, static_cast<uint64_t>(mem_tick) * 1024) << failing;
        EXPECT_EQ(si.gpu_usages.size(), si.gpus().size()) << failing;
        // The history has the tick, unknown for the reader that failed
        // rather than its last value again.
        const History& h = si.history();
        EXPECT_EQ(h.samples(), static_cast<size_t>(tick + 1)) << failing;
        auto latest = [&](HistorySeries s) { return h.series(s).latest(); };
        EXPECT_EQ(latest(HistorySeries::CpuAverage).has_value(), failing != "cpu") << failing;
        EXPECT_EQ(h.cpu(0).latest().has_value(), failing != "cpu") << failing;
        EXPECT_EQ(latest(HistorySeries::CpuTemperature),
                  failing == "temperature" ? std::nullopt : std::optional<double>(tick))
            << failing;
        EXPECT_EQ(latest(HistorySeries::MemoryUsed),
                  failing == "memory" ? std::nullopt : std::optional<double>(tick * 1024.0))
            << failing;
        EXPECT_EQ(latest(HistorySeries::NetDown).has_value(), failing != "network") << failing;
        EXPECT_EQ(latest(HistorySeries::DiskWrite), failing == "disk" ? std::nullopt : std::optional<double>(0.0))
            << failing;
        EXPECT_EQ(h.gpuBusy(0).latest().has_value(), failing != "gpu") << failing;
    }
}

// Hundreds of fast refreshes hold the same descriptors, whatever happens to
// the files between them, and every reading follows its file.
TEST(SystemInfo, FastRefreshesKeepTheirDescriptorsAndFollowTheFiles) {
    ScratchTree tree;
    const std::string mem = "proc/meminfo", temp = "sys/class/hwmon/hwmon0/temp1_input";
    auto meminfo = [](int tick) { return "MemTotal: " + std::to_string(tick) + " kB\nMemAvailable: 0 kB\n"; };
    auto milli = [](int tick) { return std::to_string(tick * 1000) + "\n"; };
    auto replace = [&](const std::string& rel, const std::string& text) {
        tree.write(rel + ".new", text);
        std::filesystem::rename(tree.path(rel + ".new"), tree.path(rel));
    };
    tree.write("proc/stat", "cpu  1 0 1 0\ncpu0 1 0 1 0\n");
    tree.write("proc/net/dev", "header\nheader\n  eth0: 0 0 0 0 0 0 0 0 0\n");
    tree.write("sys/class/hwmon/hwmon0/name", "coretemp\n");
    tree.write(mem, meminfo(0));
    tree.write(temp, milli(0));

    SystemInfo si(tree.root());
    si.updateFast();
    const size_t held = testutil::openDescriptors();
    for (int tick = 1; tick <= 500; ++tick) {
        const bool gone = tick % 10 == 7;
        if (gone) {
            tree.remove(mem);
            tree.remove(temp);
        } else if (tick % 10 == 3 || tick % 10 == 8) {
            replace(mem, meminfo(tick));
            replace(temp, milli(tick));
        } else {
            tree.write(mem, meminfo(tick));
            tree.write(temp, milli(tick));
        }
        si.updateFast();
        ASSERT_EQ(si.memory_info.total_bytes, gone ? 0u : static_cast<uint64_t>(tick) * 1024) << tick;
        ASSERT_EQ(si.cpu_temperature, gone ? std::nullopt : std::optional<double>(tick)) << tick;
        ASSERT_EQ(testutil::openDescriptors(), gone ? held - 2 : held) << tick;
    }

    SystemInfo here;
    here.updateFast();
    const size_t here_held = testutil::openDescriptors();
    for (int tick = 0; tick < 500; ++tick) here.updateFast();
    EXPECT_EQ(testutil::openDescriptors(), here_held);
    EXPECT_GT(here.memory_info.total_bytes, 0u);
}

// The slow timer exists only while a process page is the active one: it
// starts with the immediate sample of an opened process page, samples every
// 5 s after it, and is gone once another page is shown.
TEST(SystemInfo, SlowTimerRunsOnlyForProcessPages) {
    SystemInfo si;
    std::vector<Event> events;
    const auto t0 = Clock::now();
    record(si, events, t0);
    auto slowAt = [&] {
        std::vector<double> at;
        for (const auto& e : events)
            if (e.what == "slow") at.push_back(e.at_ms);
        return at;
    };
    si.start();
    runLoopFor(600);  // past the start-up refresh
    EXPECT_EQ(names(events), std::vector<std::string>{"fast"});
    EXPECT_FALSE(si.slowTimerArmed());

    // Shown, then left for another page without telling the hub: the timer
    // ends itself at its next expiry, and the scan under way reports nothing.
    si.active_tab = "processes";
    si.updateSlow();
    EXPECT_TRUE(si.slowTimerArmed());
    si.active_tab = "about";
    runLoopFor(5300);
    EXPECT_EQ(slowAt().size(), 0u);
    EXPECT_FALSE(si.slowTimerArmed());

    // Shown and kept (the popup may be hidden meanwhile): a sample every 5 s
    // counted from the immediate one, not from start().
    events.clear();
    si.active_tab = "myProcesses";
    const double opened_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    si.updateSlow();
    runLoopFor(5300);
    runLoopUntil([&] { return slowAt().size() >= 2; }, 2000);
    ASSERT_EQ(slowAt().size(), 2u);
    EXPECT_GE(slowAt()[1] - opened_ms, 4990);
    EXPECT_FALSE(si.top_processes.empty());

    // Leaving with activeTabChanged() ends the timer at once.
    si.active_tab = "cpu";
    si.activeTabChanged();
    EXPECT_FALSE(si.slowTimerArmed());

    // A stopped hub starts no timer, whatever the page.
    si.stop();
    si.active_tab = "processes";
    si.updateSlow();
    si.activeTabChanged();
    EXPECT_FALSE(si.slowTimerArmed());
    EXPECT_FALSE(si.running());
}
