// The callback guard: handlers that throw return their neutral value and the
// main loop goes on.
#include "platform/callback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Both handlers count the run before they throw, so a test can tell a handler that ran and failed
// from one that was not called.
struct Counter {
    int runs = 0;
    bool fail = false;
    void tick() {
        ++runs;
        if (fail) throw std::runtime_error("tick");
    }
    gboolean onEvent(GObject*, int value) {
        ++runs;
        if (fail) throw std::runtime_error("event");
        return value > 0;
    }
};

int plainRuns = 0;
int plain(int value, gpointer) {
    ++plainRuns;
    if (value < 0) throw std::runtime_error("plain");
    return value * 2;
}

TEST(CallbackTest, HandlersReturnTheirValueOrTheNeutralOneWhenTheyThrow) {
    Counter c;
    EXPECT_TRUE(callback::fn<&Counter::onEvent>(nullptr, 3, &c));
    EXPECT_FALSE(callback::fn<&Counter::onEvent>(nullptr, -3, &c));
    c.fail = true;
    EXPECT_FALSE(callback::fn<&Counter::onEvent>(nullptr, 3, &c));
    EXPECT_EQ(c.runs, 3);

    // 4 gives 4 * 2 = 8, while -4 throws after counting and comes back as the neutral 0, so
    // plainRuns ends at 2.
    EXPECT_EQ(callback::fn<&plain>(4, nullptr), 8);
    EXPECT_EQ(callback::fn<&plain>(-4, nullptr), 0);
    EXPECT_EQ(plainRuns, 2);

    // The thrown value is a plain int, so catching std::exception alone would let it through the
    // guard.
    EXPECT_EQ(callback::guardedOr(7, []() -> int { throw 1; }), 7);
}

TEST(CallbackTest, ATimerThatThrowsKeepsRunningAndAnIdleEnds) {
    Counter c;
    c.fail = true;
    // The same throwing tick serves both wrappers: what becomes of the source depends on the
    // wrapper, not on the failure.
    EXPECT_EQ(callback::repeat<&Counter::tick>(&c), G_SOURCE_CONTINUE);
    EXPECT_EQ(callback::once<&Counter::tick>(&c), G_SOURCE_REMOVE);

    // Through a real main loop: a throwing timer fires again.
    c.runs = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint id = g_timeout_add(1, callback::repeat<&Counter::tick>, &c);
    struct Stop {
        GMainLoop* loop;
        Counter* c;
    } stop{loop, &c};
    // Checks every 5 ms and ends the loop after three ticks, removing its own source.
    g_timeout_add(
        5,
        [](gpointer p) -> gboolean {
            auto* s = static_cast<Stop*>(p);
            if (s->c->runs < 3) return G_SOURCE_CONTINUE;
            g_main_loop_quit(s->loop);
            return G_SOURCE_REMOVE;
        },
        &stop);
    g_main_loop_run(loop);
    // The timer still points at c on this stack frame, so it must go before the test returns.
    g_source_remove(id);
    g_main_loop_unref(loop);
    EXPECT_GE(c.runs, 3);
}

}  // namespace
