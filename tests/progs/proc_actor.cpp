// A process that plays one part in a process-page test, under a name of its
// own (the kernel keeps 15 bytes of it):
//   proc_actor NAME idle          sleeps
//   proc_actor NAME burn          keeps one core busy
//   proc_actor NAME hold MIB      touches MIB of memory, then sleeps
//   proc_actor NAME wake          sleeps until SIGUSR1, then keeps a core busy
//   proc_actor NAME crowd COUNT   forks COUNT sleeping children, prints
//                                 "ready" once all run, and sleeps; SIGTERM
//                                 ends it, its children with it
// Every part ends when its parent does. Exits with 2 on a bad argument.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile sig_atomic_t g_woken = 0;

void onWake(int) { g_woken = 1; }

[[noreturn]] void burn() {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
}

[[noreturn]] void sleepOn() {
    for (;;) pause();
}

// Forks count children that sleep; each dies with this process.
int crowd(long count) {
    const pid_t parent = getpid();
    for (long i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            sleepOn();
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    sleepOn();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, argv[1]);
    const std::string part = argv[2];
    if (part == "idle") sleepOn();
    if (part == "burn") burn();
    if (part == "hold" && argc > 3) {
        const size_t bytes = std::strtoul(argv[3], nullptr, 10) << 20;
        auto* block = static_cast<volatile char*>(std::malloc(bytes));
        if (!block) return 1;
        // Every page written, so all of it is resident.
        for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
        sleepOn();
    }
    if (part == "wake") {
        std::signal(SIGUSR1, onWake);
        while (!g_woken) usleep(50000);
        burn();
    }
    if (part == "crowd" && argc > 3) return crowd(std::strtol(argv[3], nullptr, 10));
    return 2;
}
