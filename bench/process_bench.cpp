// One process snapshot (what the process pages' worker runs) with 300, 2,000
// and 20,000 processes on the machine, topped up with sleeping children,
// side by side with `ps -eo pid,comm,rss,pcpu` on the same set (run as
// root, the children belong to another user, as a desktop's do). The
// "per_proc" counters are the wall time per listed process. StatReadsOnly is
// the floor (the stat reads alone); NoOwnProcesses runs as another user, so
// none of the processes is its own.
//
//   build/bench/process_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure/process_service.h"
#include "platform/file_util.h"

extern char** environ;

namespace {

constexpr uid_t kSleeperUid = 65533;

// Sleeping children that the benchmark starts and ends itself.
class Sleepers {
public:
    ~Sleepers() { resize(0); }

    void resize(size_t n) {
        while (pids_.size() > n) {
            pid_t pid = pids_.back();
            pids_.pop_back();
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        const pid_t parent = ::getpid();
        while (pids_.size() < n) {
            pid_t pid = ::fork();
            if (pid < 0) std::abort();
            if (pid == 0) {
                // Run as root (as CI does), they become a desktop user's
                // processes, as most on a desktop are; a change of owner
                // makes a process undumpable, which a desktop process is not.
                if (::geteuid() == 0) {
                    if (::setresgid(kSleeperUid, kSleeperUid, kSleeperUid) != 0 ||
                        ::setresuid(kSleeperUid, kSleeperUid, kSleeperUid) != 0)
                        ::_exit(1);
                    ::prctl(PR_SET_DUMPABLE, 1);
                }
                // Never outlive the benchmark, even if it dies (set after
                // the change of owner, which clears it).
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                for (;;) ::pause();
            }
            pids_.push_back(pid);
        }
    }

    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers() {
    static Sleepers s;
    return s;
}

size_t countProcesses() {
    size_t n = 0;
    for (const std::string& e : fileutil::listDir("/proc"))
        if (!e.empty() && e[0] >= '0' && e[0] <= '9') ++n;
    return n;
}

// Adds or ends sleepers until about total processes run.
void topUpTo(int64_t total) {
    const size_t others = countProcesses() - sleepers().size();
    sleepers().resize(total > static_cast<int64_t>(others) ? static_cast<size_t>(total) - others : 0);
}

void setPerProcessCounters(benchmark::State& state, size_t procs) {
    state.counters["procs"] = static_cast<double>(procs);
    state.counters["per_proc"] =
        benchmark::Counter(static_cast<double>(procs) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessSnapshot(benchmark::State& state) {
    topUpTo(state.range(0));
    ProcessService svc;
    const size_t procs = countProcesses();
    for (auto _ : state) {
        std::vector<ProcessUsage> lists = svc.getProcesses();
        benchmark::DoNotOptimize(lists);
    }
    setPerProcessCounters(state, procs);
}

// The floor: only the reads of every stat file, no parsing, no status.
void BM_StatReadsOnly(benchmark::State& state) {
    topUpTo(state.range(0));
    const size_t procs = countProcesses();
    std::string path, buf;
    for (auto _ : state) {
        for (const std::string& e : fileutil::listDir("/proc")) {
            if (e.empty() || e[0] < '0' || e[0] > '9') continue;
            path.assign("/proc/").append(e).append("/stat");
            fileutil::readFile(path, buf);
            benchmark::DoNotOptimize(buf.data());
        }
    }
    setPerProcessCounters(state, procs);
}

// The scan when our own user owns no process but this one, so every status
// file is read before our list gives up. Needs root to take another uid.
void BM_ProcessSnapshotNoOwnProcesses(benchmark::State& state) {
    topUpTo(state.range(0));
    constexpr uid_t kNobody = 65534;
    // The saved uid stays 0, so root can be taken back to end the sleepers.
    if (::geteuid() != 0 || ::setresuid(kNobody, kNobody, 0) != 0) {
        state.SkipWithError("needs root");
        return;
    }
    {
        ProcessService svc;
        const size_t procs = countProcesses();
        for (auto _ : state) {
            std::vector<ProcessUsage> lists = svc.getProcesses();
            benchmark::DoNotOptimize(lists);
        }
        setPerProcessCounters(state, procs);
    }
    if (::setresuid(0, 0, 0) != 0) std::abort();
}

void BM_Ps(benchmark::State& state) {
    topUpTo(state.range(0));
    const size_t procs = countProcesses();
    char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"), const_cast<char*>("-o"),
                    const_cast<char*>("pid,comm,rss,pcpu"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("ps could not be started");
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ps failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    setPerProcessCounters(state, procs);
}

}  // namespace

// Each group runs on the same set of processes.
#define PROCESS_BENCH(n)                                                                                   \
    BENCHMARK(BM_StatReadsOnly)->ArgName("procs")->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();   \
    BENCHMARK(BM_ProcessSnapshot)->ArgName("procs")->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK(BM_ProcessSnapshotNoOwnProcesses)                                                            \
        ->ArgName("procs")                                                                                 \
        ->Arg(n)                                                                                           \
        ->Unit(benchmark::kMillisecond)                                                                    \
        ->UseRealTime();                                                                                   \
    BENCHMARK(BM_Ps)->ArgName("procs")->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime()
PROCESS_BENCH(300);
PROCESS_BENCH(2000);
PROCESS_BENCH(20000);
