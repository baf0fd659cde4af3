/*
 * Charges the CPU time spent between begin() and end() to one of two buckets, chosen by whether
 * changed() ran in between. The state is plain variables without a lock, which holds because GLib
 * runs onDump from the main loop and not inside the signal handler.
 */
#include "measure/tick_stats.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/callback.h"
#include "platform/file_util.h"

namespace tickstats {
namespace {

bool on = false;
bool in_tick = false;
bool tick_changed = false;
long long tick_start = 0;
long long counts[2] = {0, 0};  // unchanged, changed
long long sums[2] = {0, 0};
std::string path;

// Counts the calling thread's CPU time, so sleeping adds nothing and both ends of a tick must run
// on one thread.
long long threadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

gboolean onDump(gpointer) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %lld %lld\n", counts[1], sums[1], counts[0], sums[0]);
    // snprintf returns the length it needed, so a line that was cut short is not written.
    if (n > 0 && static_cast<size_t>(n) < sizeof line)
        fileutil::writeFileAtomic(path, std::string_view(line, static_cast<size_t>(n)), 0600);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void init() {
    const char* file = std::getenv("TREVANTO_TICK_STATS");
    if (!file || !*file) return;
    path = file;
    on = true;
    g_unix_signal_add(SIGUSR1, callback::fn<&onDump>, nullptr);
}

void begin() {
    if (!on) return;
    in_tick = true;
    tick_changed = false;
    tick_start = threadNs();
}

void changed() {
    if (in_tick) tick_changed = true;
}

void end() {
    if (!on || !in_tick) return;
    in_tick = false;
    // A tick of 3000000 ns that saw changed() adds 1 to counts[1] and 3000000 to sums[1].
    const int k = tick_changed ? 1 : 0;
    counts[k] += 1;
    sums[k] += threadNs() - tick_start;
}

}  // namespace tickstats
