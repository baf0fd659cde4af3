/*
 * Runs external tools through GSubprocess, collects their standard output within size and time
 * limits and hands each result over at most once. AsyncRunner starts a Job, which reads the output
 * and waits for the child side by side and frees itself when both have ended. run() makes this
 * blocking with a main context of its own, and ToolQuery keeps the last answer for callers that
 * must not wait. All callbacks come from the main context that was the thread's default at
 * start(), so that context has to be iterated.
 */
#include "platform/subprocess.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/callback.h"

namespace subprocess {

namespace {

// How long run() waits for a killed child to be reaped before it gives up on
// it (a process stuck in the kernel may not even die of SIGKILL).
constexpr unsigned kReapWaitMs = 500;

GSource* addTimer(GMainContext* ctx, unsigned ms, GSourceFunc fn, gpointer data) {
    GSource* s = g_timeout_source_new(ms);
    g_source_set_callback(s, fn, data, nullptr);
    g_source_attach(s, ctx);
    return s;  // our reference stays, so the source can be destroyed later
}

// Resets the pointer, so a timer may be dropped again or never have been set.
void dropTimer(GSource*& s) {
    if (!s) return;
    g_source_destroy(s);
    g_source_unref(s);
    s = nullptr;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// Its own process group lets a timeout kill whatever the tool started too.
void childSetup(gpointer) { ::setpgid(0, 0); }

}  // namespace

// One started child. It lives until both its output has been read to the end
// and the child has been reaped, which may be after the runner is gone.
struct Job {
    AsyncRunner* owner = nullptr;  // null once the runner no longer waits
    std::function<void(Result)> on_done;
    GSubprocess* proc = nullptr;
    GInputStream* out = nullptr;  // owned by proc
    GCancellable* cancel = nullptr;
    GMainContext* ctx = nullptr;
    GSource* limit_timer = nullptr;
    GSource* kill_timer = nullptr;
    pid_t pid = 0;
    std::string buf;
    // Part of the job because the asynchronous read fills it after readNext() has returned.
    char chunk[4096];
    // reading ends with the output and waiting with the child's exit; finishStep() frees the job
    // only when both are false.
    bool reading = true;
    bool waiting = true;
    bool reaped = false;
    bool read_ok = false;
    bool exited_ok = false;
    bool delivered = false;

    ~Job() {
        dropTimer(limit_timer);
        dropTimer(kill_timer);
        if (cancel) g_object_unref(cancel);
        if (proc) g_object_unref(proc);
        if (ctx) g_main_context_unref(ctx);
    }

    void readNext() {
        g_input_stream_read_async(out, chunk, sizeof chunk, G_PRIORITY_DEFAULT, cancel, callback::fn<&Job::onRead>,
                                  this);
    }

    void signalGroup(int sig) const {
        // The negative pid addresses the whole group made by childSetup(). Once the child is
        // reaped its number can be reused, so nothing is sent any more.
        if (!reaped && pid > 0) ::kill(-pid, sig);
    }

    void deliver(Result r) {
        if (delivered) return;
        delivered = true;
        // Moved out first, so the callback and what it captured are released when this call ends,
        // not when the job does.
        auto cb = std::move(on_done);
        on_done = nullptr;
        if (!cb) return;
        callback::guarded([&] { cb(std::move(r)); });
    }

    // Cancelling may finish (and free) the job, so nothing touches it after.
    static void cancelJob(Job* j) {
        // The job may drop its own reference during the call, so this one keeps the cancellable
        // alive until it returns.
        GCancellable* c = G_CANCELLABLE(g_object_ref(j->cancel));
        g_cancellable_cancel(c);
        g_object_unref(c);
    }

    void finishStep() {
        // onRead() and onWait() can end in either order; the later one gets past this line.
        if (reading || waiting) return;
        dropTimer(limit_timer);
        dropTimer(kill_timer);
        // Detached before delivering, so the callback can already start() the next command on the
        // same runner.
        if (owner) owner->job_ = nullptr;
        owner = nullptr;
        Result r;
        // Output counts only when it was read to its end and the tool exited with 0; otherwise the
        // Result keeps its default state. After a timeout deliver() ignores it anyway.
        if (read_ok && exited_ok) {
            r.status = Status::Ok;
            r.out = std::move(buf);
        }
        deliver(std::move(r));
        delete this;
    }

    static void onRead(GObject* src, GAsyncResult* res, gpointer data) {
        auto* j = static_cast<Job*>(data);
        GError* err = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
        g_clear_error(&err);
        if (n > 0) {
            bool fits = j->buf.size() + static_cast<size_t>(n) <= kMaxOutputBytes;
            if (fits) {
                // A failed allocation is handled like too much output, so reading still ends and
                // the job can be freed.
                try {
                    j->buf.append(j->chunk, static_cast<size_t>(n));
                } catch (...) {
                    fits = false;
                }
            }
            if (fits) {
                j->readNext();
                return;
            }
            // Closing our end stops a chatty tool with SIGPIPE.
            g_input_stream_close(j->out, nullptr, nullptr);
            j->read_ok = false;
        } else {
            // 0 is the end of the output; a negative count is an error or a cancelled read, and
            // the text so far is not used.
            j->read_ok = n == 0;
        }
        j->reading = false;
        j->finishStep();
    }

    static void onWait(GObject*, GAsyncResult* res, gpointer data) {
        auto* j = static_cast<Job*>(data);
        GError* err = nullptr;
        g_subprocess_wait_finish(j->proc, res, &err);
        g_clear_error(&err);
        j->reaped = true;
        // The exit status may be asked for only after a normal exit, hence the order; death by a
        // signal counts as failure.
        j->exited_ok = g_subprocess_get_if_exited(j->proc) && g_subprocess_get_exit_status(j->proc) == 0;
        j->waiting = false;
        j->finishStep();
    }

    static gboolean onLimit(gpointer data) {
        auto* j = static_cast<Job*>(data);
        // G_SOURCE_REMOVE makes GLib destroy the source, so only our reference is released here.
        g_source_unref(j->limit_timer);
        j->limit_timer = nullptr;
        j->signalGroup(SIGTERM);
        // Set before delivering, because the callback may destroy the runner, whose destructor
        // drops this timer and kills the group itself. The job keeps the runner occupied until the
        // child is reaped and the reading ends.
        j->kill_timer = addTimer(j->ctx, kKillGraceMs, callback::fn<&Job::onKill>, j);
        j->deliver(Result{Status::TimedOut, {}});
        return G_SOURCE_REMOVE;
    }

    static gboolean onKill(gpointer data) {
        auto* j = static_cast<Job*>(data);
        g_source_unref(j->kill_timer);
        j->kill_timer = nullptr;
        j->signalGroup(SIGKILL);
        // A descendant that left the group may still hold the pipe open.
        cancelJob(j);
        return G_SOURCE_REMOVE;
    }
};

std::string findProgram(const std::string& name) {
    gchar* p = g_find_program_in_path(name.c_str());
    if (!p) return {};
    std::string s(p);
    g_free(p);
    return s;
}

AsyncRunner::~AsyncRunner() {
    Job* j = job_;
    if (!j) return;
    job_ = nullptr;
    j->owner = nullptr;
    // Cleared so that the callback never runs after its runner is gone; the job itself lives on
    // until the child is reaped.
    j->on_done = nullptr;
    j->delivered = true;
    dropTimer(j->limit_timer);
    dropTimer(j->kill_timer);
    // Signalled before cancelling, since the job may no longer exist after cancelJob().
    j->signalGroup(SIGKILL);
    Job::cancelJob(j);
}

bool AsyncRunner::start(const std::vector<std::string>& argv, unsigned timeout_ms,
                        std::function<void(Result)> on_done) {
    // One job at a time. Whenever start() returns false, on_done has not been kept and will not be
    // called.
    if (job_ || argv.empty()) return false;
    std::string path = findProgram(argv[0]);
    if (path.empty()) return false;

    // The pointers borrow from path and argv, which both outlive the spawn.
    std::vector<const gchar*> cargv;
    cargv.reserve(argv.size() + 1);
    cargv.push_back(path.c_str());
    for (size_t i = 1; i < argv.size(); ++i) cargv.push_back(argv[i].c_str());
    cargv.push_back(nullptr);

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_set_stdin_file_path(launcher, "/dev/null");
    g_subprocess_launcher_set_child_setup(launcher, &childSetup, nullptr, nullptr);
    GError* err = nullptr;
    GSubprocess* proc = g_subprocess_launcher_spawnv(launcher, cargv.data(), &err);
    g_object_unref(launcher);
    g_clear_error(&err);
    if (!proc) return false;

    auto* j = new Job;
    j->proc = proc;
    j->out = g_subprocess_get_stdout_pipe(proc);
    j->cancel = g_cancellable_new();
    j->ctx = g_main_context_ref_thread_default();
    // There is no identifier when the child has already ended; pid then stays 0 and signalGroup()
    // sends nothing, where kill(0) would hit our own group.
    if (const gchar* id = g_subprocess_get_identifier(proc)) j->pid = static_cast<pid_t>(std::atoi(id));
    j->owner = this;
    j->on_done = std::move(on_done);
    job_ = j;

    // Started without the cancellable, so cancelling ends only the reading and the child is still
    // reaped.
    g_subprocess_wait_async(proc, nullptr, callback::fn<&Job::onWait>, j);
    j->readNext();
    j->limit_timer = addTimer(j->ctx, timeout_ms, callback::fn<&Job::onLimit>, j);
    return true;
}

namespace {
gboolean onCap(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_CONTINUE;  // destroyed by run()
}
}  // namespace

Result run(const std::vector<std::string>& argv, unsigned timeout_ms) {
    GMainContext* ctx = g_main_context_new();
    // Pushed before start(), so the job's sources land in this context and the caller's other
    // callbacks do not run while we block.
    g_main_context_push_thread_default(ctx);
    Result result;
    {
        AsyncRunner runner;
        if (runner.start(argv, timeout_ms, [&result](Result r) { result = std::move(r); })) {
            bool expired = false;
            // Comes due 500 ms after the SIGKILL step, and also wakes the blocking iteration below
            // when nothing else would.
            GSource* cap = addTimer(ctx, timeout_ms + kKillGraceMs + kReapWaitMs, callback::fn<&onCap>, &expired);
            while (runner.busy() && !expired) g_main_context_iteration(ctx, TRUE);
            dropTimer(cap);
        }
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return result;
}

ToolQuery::ToolQuery(std::vector<std::string> argv, unsigned timeout_ms, unsigned backoff_ms)
    : argv_(std::move(argv)), timeout_ms_(timeout_ms), backoff_ms_(backoff_ms) {}

std::string ToolQuery::refresh() {
    // Copied before a run starts, so a failed start clears the answer only for the next call. The
    // first call gives an empty text.
    std::string latest = answer_;
    if (!runner_.busy() && g_get_monotonic_time() >= retry_after_us_) {
        if (!runner_.start(argv_, timeout_ms_, [this](Result r) { onDone(std::move(r)); })) answer_.clear();
    }
    return latest;
}

void ToolQuery::onDone(Result r) {
    if (r.status == Status::Ok) answer_ = std::move(r.out);
    else answer_.clear();
    // Only a timeout delays the next run; after a plain failure the next refresh() may try again.
    // The cast widens first: 5000 ms become 5000000 microseconds, and large values do not wrap at
    // 32 bits.
    if (r.status == Status::TimedOut)
        retry_after_us_ = g_get_monotonic_time() + static_cast<int64_t>(backoff_ms_) * 1000;
    // Called last, so a refresh() made from it returns the new answer.
    if (on_answer) callback::guarded([&] { on_answer(); });
}

}  // namespace subprocess
