// Installs the crash handler and then dies the way its one argument says:
//   SIGSEGV SIGABRT SIGFPE SIGBUS SIGILL SIGTRAP   raise that signal
//   heap    overrun a heap block so glibc aborts inside free()
//   stack   recurse until the stack is exhausted
//   burst   a second thread sends SEGV to the main thread and, the moment the
//           handler has started, ABRT, BUS and ILL after it
//   threads a second thread sends SEGV to the main thread and, the moment the
//           handler has started, raises ABRT, BUS, ILL, FPE and TRAP in itself
// Exits with 77 when the mode cannot work in this build, 2 on a bad argument.
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "crash/crash_handler.h"
#include "platform/private_dir.h"

namespace {

volatile int g_depth_limit = -1;
pthread_t g_main;
std::string g_report_tmp;

// Returns once the handler has begun the report (its temporary file is
// there).
void waitForReport() {
    struct stat st;
    while (stat(g_report_tmp.c_str(), &st) != 0) {
    }
}

void* blast(void*) {
    pthread_kill(g_main, SIGSEGV);
    waitForReport();
    for (;;)
        for (int sig : {SIGABRT, SIGBUS, SIGILL}) pthread_kill(g_main, sig);
    return nullptr;
}

void* raiseToo(void*) {
    pthread_kill(g_main, SIGSEGV);
    waitForReport();
    for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) raise(sig);
    return nullptr;
}

int recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth == g_depth_limit) return 0;
    return recurse(depth + 1) + pad[0];
}

#if !defined(__SANITIZE_ADDRESS__)
void* idle(void*) {
    for (;;) pause();
    return nullptr;
}

[[noreturn]] void corruptHeap() {
    // With a second thread alive glibc locks the arena in free(), so the
    // abort comes while malloc's lock is held.
    pthread_t t;
    pthread_create(&t, nullptr, idle, nullptr);
    // Too big for the thread cache: freeing it goes through the checks on
    // its neighbour, whose size field the overrun has smashed.
    char* a = static_cast<char*>(std::malloc(2000));
    char* b = static_cast<char*>(std::malloc(2000));
    std::memset(a, 0x41, malloc_usable_size(a) + 8);
    // Keep the compiler from dropping the unused blocks altogether.
    asm volatile("" : : "r"(a), "r"(b) : "memory");
    std::free(a);
    std::free(b);
    _exit(3);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* mode = argv[1];
    struct {
        const char* name;
        int sig;
    } const signals[] = {{"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE},
                         {"SIGBUS", SIGBUS},   {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP}};

    if (std::strcmp(mode, "heap") == 0) {
#if defined(__SANITIZE_ADDRESS__)
        return 77;  // the sanitizer's allocator replaces glibc's
#else
        CrashHandler::install();
        corruptHeap();
#endif
    }
    if (std::strcmp(mode, "burst") == 0 || std::strcmp(mode, "threads") == 0) {
        g_report_tmp = fileutil::privateDir() + "/Trevanto_crash.txt.new";
        CrashHandler::install();
        g_main = pthread_self();
        pthread_t t;
        pthread_create(&t, nullptr, std::strcmp(mode, "burst") == 0 ? blast : raiseToo, nullptr);
        for (;;) pause();
    }
    if (std::strcmp(mode, "stack") == 0) {
        CrashHandler::install();
        return recurse(0) == 0 ? 3 : 4;
    }
    for (const auto& s : signals) {
        if (std::strcmp(mode, s.name) == 0) {
            CrashHandler::install();
            raise(s.sig);
            return 3;
        }
    }
    return 2;
}
