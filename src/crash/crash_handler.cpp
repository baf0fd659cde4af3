#include "crash/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/package_env.h"
#include "platform/private_dir.h"

extern char** environ;

namespace CrashHandler {
namespace {

// The handler may run after heap corruption (glibc aborts inside malloc with
// the arena locked) or on an exhausted stack, so it must not allocate, take
// locks or format with stdio. Everything it needs is prepared by install()
// and only read afterwards.

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};
constexpr int kMaxFrames = 32;
// A handler that is still busy after this long is stuck (a lock held by the
// crashed code, say); the watchdog then ends the process by its signal.
constexpr unsigned kWatchdogSeconds = 1;
constexpr size_t kAltStackSize = size_t{256} * 1024;

constexpr bool isSafeAddress(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        char c = *s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' || c == '.' ||
                  c == '-' || c == '_' || c == '+';
        if (!ok) return false;
    }
    return true;
}
// The address is spliced into the script's text and into the mailto URI.
static_assert(isSafeAddress(TREVANTO_SUPPORT_EMAIL), "TREVANTO_SUPPORT_EMAIL may hold only letters, digits and @.-_+");

// The dialog script. Its text never changes; the report path, subject and
// dialog texts arrive as $1..$5 and are only used inside double quotes, so
// nothing in them is ever run. zenity reads nothing from stdin: the crashed
// program's terminal is not the dialog's business.
constexpr char kScript[] =
    "desc=$(zenity --text-info --editable --title=\"$3\" --width=500 --height=250"
    " --ok-label=\"$4\" --cancel-label=\"$5\" </dev/null 2>/dev/null) || exit 0\n"
    "printf '\\nUser description:\\n%s\\n' \"$desc\" >>\"$1\"\n"
    "body=$(python3 -c 'import sys, urllib.parse; "
    "print(urllib.parse.quote(open(sys.argv[1], \"rb\").read()))' \"$1\" 2>/dev/null) || body=\n"
    "subj=$(python3 -c 'import os, sys, urllib.parse; "
    "print(urllib.parse.quote(os.fsencode(sys.argv[1])))' \"$2\" 2>/dev/null) || subj=\n"
    "xdg-open \"mailto:" TREVANTO_SUPPORT_EMAIL
    "?subject=${subj}&body=${body}\""
    " 2>/dev/null || true\n";

constexpr char kSubjectPrefix[] = "Trevanto Crash: ";

struct Prepared {
    std::string desktop_line;  // "Desktop: ...\n"
    std::string snap_line;     // "Snap: ...\n"
    const char* title = nullptr;
    const char* ok_label = nullptr;
    const char* cancel_label = nullptr;
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char* argv[10] = {};
};

char g_crash_path[512];
char g_subject[192];
// Never freed: a crash in an exit handler must still find it intact.
Prepared* g_prep = nullptr;
volatile sig_atomic_t g_signal = 0;
// The thread making the report, 0 before the first fatal signal.
std::atomic<long> g_reporter{0};
static_assert(std::atomic<long>::is_always_lock_free, "the handler may use only lock-free atomics");

size_t textLength(const char* s) {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Appends s at pos, keeping the buffer terminated; returns the new end.
size_t append(char* buf, size_t cap, size_t pos, const char* s) {
    while (*s != '\0' && pos + 1 < cap) buf[pos++] = *s++;
    buf[pos] = '\0';
    return pos;
}

void setDefault(int sig) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Ends the process by the signal that started the crash handling.
[[noreturn]] void dieOfCrashSignal() {
    int sig = g_signal;
    setDefault(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void watchdog(int) { dieOfCrashSignal(); }

void armWatchdog() {
    struct sigaction sa = {};
    sa.sa_handler = watchdog;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(kWatchdogSeconds);
}

// The report is written to a file beside it and renamed over it once
// complete, so a crash that is cut short (a second signal, the watchdog)
// never leaves the previous report truncated.
char g_crash_tmp_path[520];

// Whether the path may be replaced: nothing there, or a regular file of ours
// with no other names. Anything else planted there is left untouched.
bool reportReplaceable() {
    struct stat st;
    if (lstat(g_crash_path, &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_nlink == 1;
}

// Opens a fresh temporary report for writing, or -1.
int openReport() {
    if (g_crash_path[0] == '\0' || !reportReplaceable()) return -1;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        do {
            fd = open(g_crash_tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        } while (fd < 0 && errno == EINTR);
        // Left behind by an earlier crash that was cut short.
        if (fd < 0 && errno == EEXIST && attempt == 0) unlink(g_crash_tmp_path);
    }
    return fd;
}

// Puts the finished report in place; the old one stays if that fails.
void publishReport() {
    if (!reportReplaceable() || rename(g_crash_tmp_path, g_crash_path) != 0) unlink(g_crash_tmp_path);
}

void writeReport(int fd, int sig, const char* time_text) {
    wr("=== Trevanto Crash Report ===\n", fd);
    wr("Version: " TREVANTO_VERSION "\n", fd);

    if (wr("Signal: ", fd) && wr(signalName(sig), fd) && wr(" (", fd) && wrInt(sig, fd)) wr(")\n", fd);

    if (wr("Time: ", fd) && wr(time_text, fd)) wr("\n", fd);

    struct utsname u;
    if (uname(&u) == 0) {
        if (wr("System: ", fd) && wr(u.sysname, fd) && wr(" ", fd) && wr(u.release, fd) && wr(" ", fd) &&
            wr(u.machine, fd))
            wr("\n", fd);
    }

    wr(g_prep->desktop_line.c_str(), fd);
    wr(g_prep->snap_line.c_str(), fd);

    wr("\nBacktrace:\n", fd);
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    if (n > 0) backtrace_symbols_fd(frames, n, fd);

    wr("\n=== End Report ===\n", fd);
}

void startDialog() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // fork() would run the atfork handlers, malloc's among them, which take
    // the very locks the crashed code may hold.
    pid_t pid = _Fork();
#else
    pid_t pid = vfork();
#endif
    if (pid != 0) return;
    // The child starts clean: the crash signal is still blocked here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/bash", g_prep->argv, g_prep->envp.data());
    _exit(0);
}

void crashHandler(int sig) {
    const long self = syscall(SYS_gettid);
    long none = 0;
    if (!g_reporter.compare_exchange_strong(none, self)) {
        // A fatal signal in the handler's own thread: the report is as done
        // as it will get.
        if (none == self) dieOfCrashSignal();
        // Another thread is making the report. Its signal mask holds the
        // fatal signals only there, so wait here until it ends the process;
        // returning would crash again, ending now would cut the report.
        for (;;) pause();
    }
    g_signal = sig;
    armWatchdog();

    int fd = openReport();
    if (fd < 0) {
        setDefault(sig);
        raise(sig);
        return;
    }

    char time_text[32];
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        !formatUtcTime(static_cast<long long>(now.tv_sec), time_text, sizeof time_text))
        time_text[0] = '\0';

    writeReport(fd, sig, time_text);
    close(fd);
    publishReport();

    composeSubject(g_subject, sizeof g_subject, sig, time_text);

    startDialog();
    // The signal is blocked until we return; then the default action ends
    // the process, with a core dump where the system makes one. Fatal
    // signals that came meanwhile find the handler still installed, and the
    // process dies of this one.
    setDefault(sig);
    raise(sig);
}

void initCrashFilePath() {
    g_crash_path[0] = '\0';
    g_crash_tmp_path[0] = '\0';
    // Never /tmp itself: anyone could plant a file under that name.
    std::string dir = fileutil::privateDir();
    if (dir.empty()) return;
    int n = std::snprintf(g_crash_path, sizeof g_crash_path, "%s/Trevanto_crash.txt", dir.c_str());
    // A cut-off path would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_crash_path) {
        g_crash_path[0] = '\0';
        return;
    }
    std::snprintf(g_crash_tmp_path, sizeof g_crash_tmp_path, "%s.new", g_crash_path);
}

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

void prepare(Prepared& p) {
    p.desktop_line =
        "Desktop: " + envOr("XDG_CURRENT_DESKTOP", "unknown") + " (" + envOr("XDG_SESSION_TYPE", "unknown") + ")\n";
    const char* snap = PackageEnv::current().snapVersion();
    p.snap_line = snap != nullptr ? std::string("Snap: yes (v") + snap + ")\n" : "Snap: no\n";

    if (isGerman()) {
        p.title = "Trevanto - Können Sie beschreiben, wann der Fehler aufgetreten ist?";
        p.ok_label = "Absturzbericht senden";
        p.cancel_label = "Nicht senden";
    } else {
        p.title = "Trevanto - Can you describe when the error occurred?";
        p.ok_label = "Send crash report";
        p.cancel_label = "Don't send";
    }

    // The child gets the session's environment as it is now, which carries
    // DISPLAY, WAYLAND_DISPLAY and XAUTHORITY where they are set.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) p.env_strings.emplace_back(*e);
    for (std::string& s : p.env_strings) p.envp.push_back(&s[0]);
    p.envp.push_back(nullptr);

    size_t i = 0;
    p.argv[i++] = const_cast<char*>("bash");
    p.argv[i++] = const_cast<char*>("-c");
    p.argv[i++] = const_cast<char*>(kScript);
    p.argv[i++] = const_cast<char*>("bash");
    p.argv[i++] = g_crash_path;
    p.argv[i++] = g_subject;
    p.argv[i++] = const_cast<char*>(p.title);
    p.argv[i++] = const_cast<char*>(p.ok_label);
    p.argv[i++] = const_cast<char*>(p.cancel_label);
    p.argv[i] = nullptr;
}

void installAltStack() {
    long want = sysconf(_SC_SIGSTKSZ);
    size_t size = kAltStackSize;
    if (want > 0 && static_cast<size_t>(want) * 4 > size) size = static_cast<size_t>(want) * 4;
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss = {};
    ss.ss_sp = mem;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) munmap(mem, size);
}

}  // namespace

const char* signalName(int sig) {
    switch (sig) {
        case SIGILL:
            return "SIGILL (Illegal instruction)";
        case SIGTRAP:
            return "SIGTRAP (fatal GLib error)";
        case SIGABRT:
            return "SIGABRT (Abort)";
        case SIGBUS:
            return "SIGBUS (Bus error)";
        case SIGFPE:
            return "SIGFPE (Floating point exception)";
        case SIGSEGV:
            return "SIGSEGV (Segmentation fault)";
        default:
            return "Unknown signal";
    }
}

size_t composeSubject(char* out, size_t cap, int sig, const char* time_text) {
    if (cap == 0) return 0;
    size_t pos = append(out, cap, 0, kSubjectPrefix);
    pos = append(out, cap, pos, signalName(sig));
    pos = append(out, cap, pos, " - ");
    return append(out, cap, pos, time_text);
}

bool isGerman() {
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && v[0] == 'd' && v[1] == 'e') return true;
    }
    return false;
}

bool wr(const char* text, int fd) {
    size_t left = textLength(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool wrInt(long long value, int fd) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = '\0';
    // Work in unsigned so the most negative value needs no special case.
    unsigned long long mag =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (value < 0) *--p = '-';
    return wr(p, fd);
}

bool formatUtcTime(long long epoch_seconds, char* out, std::size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    if (size < 24) return false;

    long long days = epoch_seconds / 86400;
    long long secs = epoch_seconds % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from a day count (the proleptic Gregorian calendar).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return false;

    auto two = [](char* at, long long v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = ' ';
    two(out + 11, secs / 3600);
    out[13] = ':';
    two(out + 14, secs / 60 % 60);
    out[16] = ':';
    two(out + 17, secs % 60);
    out[19] = ' ';
    out[20] = 'U';
    out[21] = 'T';
    out[22] = 'C';
    out[23] = '\0';
    return true;
}

void install() {
    if (g_prep != nullptr) return;
    initCrashFilePath();
    g_prep = new Prepared;
    prepare(*g_prep);

    // The first call loads the unwinder library, which allocates; do it now
    // rather than in the handler.
    void* warm[2];
    backtrace(warm, 2);

    installAltStack();

    struct sigaction sa = {};
    sa.sa_handler = crashHandler;
    // A burst of fatal signals must not cut the report short: in the
    // reporting thread the others wait until the handler is done, in other
    // threads the handler waits, and then the process is gone. The handler
    // stays installed until the report is in place, so that a second signal
    // on another thread comes to it rather than to the default action.
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace CrashHandler
