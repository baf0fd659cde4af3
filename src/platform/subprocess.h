// Running outside tools: argv only (no shell), stdin from /dev/null, stderr
// discarded, standard output collected, and always under a time limit so a
// hung tool cannot freeze the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace subprocess {

enum class Status {
    Ok,        // exited with status 0; out holds its standard output
    Failed,    // could not be started, died, exited non-zero or talked too much
    TimedOut,  // still running when the time limit passed; it is being killed
};

struct Result {
    Status status = Status::Failed;
    std::string out;
};

// A tool that printed more than this is broken; its answer is dropped.
constexpr size_t kMaxOutputBytes = 1 << 20;

// Time a child that was sent SIGTERM at its limit gets before SIGKILL.
constexpr unsigned kKillGraceMs = 500;

// Full path of name on PATH, or empty when there is none.
std::string findProgram(const std::string& name);

struct Job;

// Runs at most one child at a time; its output is collected by the main
// context that was the thread default when start() was called.
class AsyncRunner {
public:
    AsyncRunner() = default;
    // A child still running is killed (with its process group) and later
    // reaped; on_done is not called any more.
    ~AsyncRunner();
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    // Starts argv (argv[0] looked up on PATH) in its own process group.
    // Returns false, without calling on_done, when nothing could be started
    // or a child of this runner is still alive. Otherwise on_done runs once
    // from the main context: with Ok or Failed when the child has ended and
    // been reaped, or with TimedOut as soon as timeout_ms have passed; the
    // child then gets SIGTERM, SIGKILL kKillGraceMs later, and the runner
    // stays busy until it has been reaped.
    bool start(const std::vector<std::string>& argv, unsigned timeout_ms, std::function<void(Result)> on_done);

    // True while a child of this runner has not been reaped.
    bool busy() const { return job_ != nullptr; }

private:
    friend struct Job;
    Job* job_ = nullptr;
};

// Runs argv to the end, blocking the calling thread for at most about
// timeout_ms + kKillGraceMs. Only a private main context is iterated, so no
// other callback of the program runs meanwhile.
Result run(const std::vector<std::string>& argv, unsigned timeout_ms);

// A query that is asked on every refresh but must never make the refresh
// wait: each refresh() returns the latest completed answer and starts the
// next query if none is running. A query that fails leaves an empty answer;
// one that times out does too, and no new one starts for backoff_ms.
class ToolQuery {
public:
    ToolQuery(std::vector<std::string> argv, unsigned timeout_ms, unsigned backoff_ms);
    ToolQuery(const ToolQuery&) = delete;
    ToolQuery& operator=(const ToolQuery&) = delete;

    std::string refresh();
    // The latest completed answer, without starting a query.
    const std::string& latest() const { return answer_; }
    bool running() const { return runner_.busy(); }

    // Called from the main loop each time a query has completed (answer,
    // failure or time-out), after latest() has taken its result.
    std::function<void()> on_answer;

private:
    void onDone(Result r);

    std::vector<std::string> argv_;
    unsigned timeout_ms_;
    unsigned backoff_ms_;
    std::string answer_;
    int64_t retry_after_us_ = 0;  // monotonic clock
    AsyncRunner runner_;          // last member: its child is killed before the rest goes
};

}  // namespace subprocess
