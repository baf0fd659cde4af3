#include "system_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    std::string what;
    double at_ms;
};

// Runs the default main loop for the given time.
void runLoopFor(int ms) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(ms), [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

void record(SystemInfo& si, std::vector<Event>& events, Clock::time_point t0) {
    auto ms = [t0] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
    si.on_fast_update = [&events, ms] { events.push_back({"fast", ms()}); };
    si.on_slow_update = [&events, ms] { events.push_back({"slow", ms()}); };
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
    si.stop();
    ASSERT_EQ(names(events), (std::vector<std::string>{"fast", "slow", "fast"}));
    EXPECT_GE(events[0].at_ms, 490);
    EXPECT_GE(events[2].at_ms, 1990);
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
    EXPECT_TRUE(si.user_processes.empty());

    si.active_tab = "myProcesses";
    events.clear();
    si.updateSlow();
    EXPECT_EQ(names(events), std::vector<std::string>{"slow"});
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
    procs.stop();
    cpu.stop();

    auto times = [](const std::vector<Event>& events, const char* what) {
        std::vector<double> out;
        for (const auto& e : events)
            if (e.what == what) out.push_back(e.at_ms);
        return out;
    };
    auto expectNear = [](const std::vector<double>& got, const std::vector<double>& want, const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        // Timers never fire early; a loaded machine may make them late.
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_GE(got[i], want[i] - 5) << what << " " << i;
            EXPECT_LT(got[i], want[i] + 450) << what << " " << i;
        }
    };
    expectNear(times(pe, "fast"), {500, 2000, 4000, 6000, 8000, 10000}, "fast");
    expectNear(times(pe, "slow"), {500, 5000, 10000}, "slow");
    EXPECT_EQ(times(ce, "fast").size(), 6u);
    EXPECT_TRUE(times(ce, "slow").empty());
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
