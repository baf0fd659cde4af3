// The crash handler is exercised in a child process (tests/progs/crash_prog)
// that installs it and then crashes. Fake zenity, python3 and xdg-open are
// the only programs on the child's PATH; they record their arguments so the
// tests can follow the dialog script the handler leaves behind.
#include "crash/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_util.h"
#include "platform/private_dir.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

// Shared by expectReport, which wants it as the last line, and by expectMailFor, which cuts a
// report with an appended description right after it.
const std::string kEndLine = "=== End Report ===";

// Python's urllib.parse.quote with its default safe character "/".
std::string urlQuote(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a UTF-8 byte such as 0xC3 would be negative as a signed char,
    // and c >> 4 would then index before the table. As it is, 0xC3 gives hex[12] and hex[3], so
    // "%C3".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Treats sep as a terminator, not a separator: "a\n\nb\n" gives "a", "" and "b", with no empty
// part after the last newline. Empty parts in the middle are kept, which the line numbers in
// expectReport and empty recorded arguments both depend on. Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may only reach the file here.
    ok = std::fclose(f) == 0 && ok;
    // The mode is set explicitly because the one fopen creates depends on the umask; the fakes
    // need their execute bits and some tests need exactly 0600.
    return ok && ::chmod(path.c_str(), mode) == 0;
}

std::string unameLine() {
    struct utsname u;
    if (::uname(&u) != 0) return "";
    return std::string("System: ") + u.sysname + " " + u.release + " " + u.machine;
}

// The report lines that differ between tests. The defaults fit an environment without desktop or
// snap variables, so most callers write just {"Signal: ..."} and leave the rest.
struct Layout {
    std::string signal_line;
    std::string desktop_line = "Desktop: unknown (unknown)";
    std::string snap_line = "Snap: no";
};

// Checks the report line by line; returns the text of its "Time:" line.
// The wall clock as the report reads it: time() goes by a coarser clock
// that can still show the second before.
time_t realtimeNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

// The bounds before and after are whole seconds and inclusive. The checks are EXPECTs because the
// ASSERT macros need a function returning void; a report too short to index safely returns ""
// early instead.
std::string expectReport(const std::string& text, const Layout& want, time_t before, time_t after) {
    EXPECT_FALSE(text.empty()) << "no report";
    if (text.empty()) return "";
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split(text, '\n');
    // Twelve is the smallest complete report: nine fixed lines (0 to 8), one frame, one blank line
    // and the end line. The fixed indexes below rely on this check.
    EXPECT_GE(lines.size(), 12u) << text;
    if (lines.size() < 12) return "";

    EXPECT_EQ(lines[0], "=== Trevanto Crash Report ===");
    EXPECT_EQ(lines[1], "Version: 1.11");
    EXPECT_EQ(lines[2], want.signal_line);

    std::string time_text;
    std::smatch m;
    // Group 1 is the whole time including "UTC", which is returned and later expected in the mail
    // subject; groups 2 to 7 are the numbers. regex_match covers the full line, so extra text
    // after "UTC" fails.
    std::regex time_re(R"(Time: ((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) UTC))");
    if (std::regex_match(lines[3], m, time_re)) {
        time_text = m[1];
        struct tm tm = {};
        // struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes tm_year 124
        // and tm_mon 2.
        tm.tm_year = std::stoi(m[2]) - 1900;
        tm.tm_mon = std::stoi(m[3]) - 1;
        tm.tm_mday = std::stoi(m[4]);
        tm.tm_hour = std::stoi(m[5]);
        tm.tm_min = std::stoi(m[6]);
        tm.tm_sec = std::stoi(m[7]);
        // timegm reads the fields as UTC; mktime would apply the local time zone and shift the
        // result out of the before/after window.
        time_t t = timegm(&tm);
        EXPECT_GE(t, before) << lines[3];
        EXPECT_LE(t, after) << lines[3];
    } else {
        ADD_FAILURE() << "bad time line: " << lines[3];
    }

    EXPECT_EQ(lines[4], unameLine());
    EXPECT_EQ(lines[5], want.desktop_line);
    EXPECT_EQ(lines[6], want.snap_line);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Backtrace:");

    size_t end = 9;
    while (end < lines.size() && !lines[end].empty()) ++end;
    size_t frames = end - 9;
    EXPECT_GE(frames, 1u) << text;
    EXPECT_LE(frames, 32u) << text;
    for (size_t i = 9; i < end; ++i) EXPECT_NE(lines[i].find("[0x"), std::string::npos) << lines[i];
    // Nothing may follow the end line. If the blank line is missing, end equals lines.size(); this
    // check then fails and the next condition prevents an index past the end.
    EXPECT_EQ(end + 2, lines.size()) << text;
    if (end + 1 < lines.size()) {
        EXPECT_EQ(lines[end + 1], kEndLine);
    }
    return time_text;
}

// Moves a user's real report out of the way for the test and back after it.
class ReportAside {
public:
    // The new name is in the same directory, so the rename stays on one file system. aside_ is
    // built from path_, which works because path_ is declared first. If there is no report the
    // rename fails and moved_ stays false.
    explicit ReportAside(std::string path) : path_(std::move(path)), aside_(path_ + ".test-aside") {
        moved_ = ::rename(path_.c_str(), aside_.c_str()) == 0;
    }
    ~ReportAside() {
        // Renaming back replaces the report the test left at path_. If nothing was moved aside,
        // the test's own report is deleted instead, so the directory ends as it began.
        if (moved_) ::rename(aside_.c_str(), path_.c_str());
        else ::unlink(path_.c_str());
    }
    ReportAside(const ReportAside&) = delete;
    ReportAside& operator=(const ReportAside&) = delete;

private:
    std::string path_;
    std::string aside_;
    bool moved_ = false;
};

// What one call of crash() saw. The times enclose the program's life and serve as the bounds for
// the report's "Time:" line.
struct CrashRun {
    bool ended = false;  // the program ended within the time limit
    // The raw wait status, to be read with WIFSIGNALED and its relatives. When ended is false it
    // may hold the SIGKILL sent by crash() itself, so ended has to be checked first.
    int status = 0;
    time_t started = 0;
    time_t finished = 0;
};

// Each test gets its own temporary tree with the fakes, their records, a runtime directory and a
// working directory. A test adjusts env_, calls crash(), which returns once the dialog script is
// done too, and then looks at the report and the records.
class CrashHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The dialog script outlives the crashed program; as its new parent
        // we can wait until it has finished.
        s_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }

    void SetUp() override {
        ASSERT_TRUE(s_subreaper);
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        bin_ = dir_ + "/bin";
        rec_ = dir_ + "/rec";
        run_ = dir_ + "/run";
        cwd_ = dir_ + "/cwd";
        for (const std::string& d : {bin_, rec_, run_, cwd_}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);

        // Arguments are stored with a NUL after each, so spaces and newlines survive. The .stdin
        // record appears only if a whole line could be read. Without FAKE_ZENITY_STATUS it exits
        // with 1, so the dialog counts as rejected unless a test asks otherwise; FAKE_ZENITY_TEXT
        // is printed whatever the status.
        ASSERT_TRUE(writeText(bin_ + "/zenity",
                              "#!/bin/bash\n"
                              "printf '%s\\0' \"$@\" >\"$FAKE_REC/zenity\"\n"
                              "if IFS= read -r line; then printf '%s' \"$line\" "
                              ">\"$FAKE_REC/zenity.stdin\"; fi\n"
                              "if [ -n \"${FAKE_ZENITY_TEXT+set}\" ]; then printf '%s\\n' "
                              "\"$FAKE_ZENITY_TEXT\"; fi\n"
                              "exit \"${FAKE_ZENITY_STATUS:-1}\"\n",
                              0755));
        // The process id in the record's name keeps several calls apart. The real interpreter then
        // runs by its absolute path, as it is not on PATH, so the script gets genuine output.
        ASSERT_TRUE(writeText(bin_ + "/python3",
                              "#!/bin/bash\n"
                              "printf '%s\\0' \"$@\" >\"$FAKE_REC/python3.$$\"\n"
                              "exec /usr/bin/python3 \"$@\"\n",
                              0755));
        ASSERT_TRUE(writeText(bin_ + "/xdg-open",
                              "#!/bin/bash\n"
                              "printf '%s\\0' \"$@\" >\"$FAKE_REC/xdg-open\"\n",
                              0755));

        // Only the fakes are on PATH, so no real dialog or mail program can
        // start, and a removed fake really is missing.
        env_ = {{"PATH", bin_}, {"HOME", dir_}, {"LANG", "C"}, {"FAKE_REC", rec_}, {"XDG_RUNTIME_DIR", run_}};
        // The child receives env_ and nothing else, so sanitizer settings of the test run have to
        // be copied over by hand.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(name)) env_[name] = v;
        }
    }

    static std::string program() {
        const char* d = std::getenv("TREVANTO_TEST_BIN_DIR");
        return std::string(d != nullptr ? d : ".") + "/crash_prog";
    }

    // Runs the crash program in mode, waits up to limit for it to end, then
    // for the dialog script it started (if any).
    CrashRun crash(const std::string& mode, std::chrono::milliseconds limit = 10s,
                   const std::string& input = "/dev/null") {
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env_) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        // The pointers are taken in a second loop because env_strings must have stopped growing: a
        // reallocation would move the strings and leave the earlier pointers dangling.
        for (std::string& s : env_strings) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        std::string prog = program();
        std::string err_path = dir_ + "/prog.err";
        char* argv[] = {&prog[0], const_cast<char*>(mode.c_str()), nullptr};

        CrashRun r;
        // Taken before the fork, so the time in the report cannot be earlier.
        r.started = realtimeNow();
        Clock::time_point deadline = Clock::now() + limit;
        pid_t pid = ::fork();
        if (pid == 0) {
            // The crashes are deliberate, so no core files should be left behind.
            struct rlimit no_core = {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            int in = ::open(input.c_str(), O_RDONLY);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit is used because exit would run the parent's exit handlers and flush its copied
            // buffers in the child. 126 is an ordinary exit, so expectDiedOf fails on it and
            // prints the status.
            if (in < 0 || err < 0 || ::chdir(cwd_.c_str()) != 0) _exit(126);
            ::dup2(in, 0);
            ::dup2(err, 1);
            ::dup2(err, 2);
            ::execve(argv[0], argv, envp.data());
            // Reached only if execve failed, since it does not return on success.
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        // This return matters: with pid at -1, the kill below would signal every process the user
        // may signal, and waitpid would accept any child.
        if (pid <= 0) return r;

        for (;;) {
            // Polled with WNOHANG so that a hanging handler can be noticed. The program is checked
            // before the deadline, so one that has just ended still counts as ended.
            pid_t w = ::waitpid(pid, &r.status, WNOHANG);
            if (w == pid) {
                r.ended = true;
                break;
            }
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &r.status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Taken before waiting for the script, so the time the dialog needs does not widen the
        // window for the report's time.
        r.finished = realtimeNow();

        // Reap the orphaned script and whatever it still runs.
        Clock::time_point script_deadline = Clock::now() + 20s;
        // The program itself has been reaped by now, so waiting for any child cannot swallow its
        // status. After a reaped child the loop goes on at once; it sleeps only while children are
        // still running.
        for (;;) {
            int st;
            pid_t w = ::waitpid(-1, &st, WNOHANG);
            if (w < 0) break;  // no children left
            if (w == 0) {
                if (Clock::now() >= script_deadline) {
                    // The run's result is still returned after this failure, so the caller's own
                    // checks can show what the program did.
                    ADD_FAILURE() << "dialog script did not finish";
                    break;
                }
                std::this_thread::sleep_for(5ms);
            }
        }
        return r;
    }

    static void expectDiedOf(const CrashRun& r, int sig) {
        // This check comes first because a program killed at the time limit also counts as
        // signalled, by SIGKILL. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        ASSERT_TRUE(r.ended) << "crash program did not end in time";
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), sig);
    }

    // Holds only while XDG_RUNTIME_DIR is still run_; tests that change the variable build their
    // own path.
    std::string reportPath() const { return run_ + "/Trevanto_crash.txt"; }

    bool called(const std::string& tool) const { return ::access((rec_ + "/" + tool).c_str(), F_OK) == 0; }

    std::vector<std::string> args(const std::string& tool) const {
        return split(fileutil::readFile(rec_ + "/" + tool), '\0');
    }

    // Gathers one argument list per recorded process. The order follows the directory listing, not
    // the time of the calls, so callers search the result instead of indexing it.
    std::vector<std::vector<std::string>> python3Calls() const {
        std::vector<std::vector<std::string>> calls;
        for (const std::string& name : fileutil::listDir(rec_)) {
            if (name.rfind("python3.", 0) == 0) calls.push_back(args(name));
        }
        return calls;
    }

    // Needed between runs within one test: an old zenity record would make called() true for the
    // next run, and python3 records would pile up under new process ids.
    void clearRecords() {
        for (const std::string& name : fileutil::listDir(rec_)) ::unlink((rec_ + "/" + name).c_str());
    }

    // Static because the subreaper setting belongs to the whole process and is made once per
    // suite. SetUp checks it, so a failed prctl fails each test instead of leaving scripts nobody
    // waits for.
    static bool s_subreaper;
    testutil::TempDir tmp_;
    std::string dir_, bin_, rec_, run_, cwd_;
    Env env_;
};

bool CrashHandlerTest::s_subreaper = false;

// The full argument list in order; the tests compare it as a whole, so an added, missing or moved
// option fails as well.
std::vector<std::string> zenityArgs(const std::string& title, const std::string& ok, const std::string& cancel) {
    return {"--text-info",  "--editable",       "--title=" + title,        "--width=500",
            "--height=250", "--ok-label=" + ok, "--cancel-label=" + cancel};
}

TEST_F(CrashHandlerTest, EachSignalLeavesAReportAndEndsTheProcessByThatSignal) {
    // The numbers in the expected lines are those of Linux on x86 and ARM; some other
    // architectures number SIGBUS differently.
    const struct {
        const char* mode;
        int sig;
        const char* line;
    } cases[] = {
        {"SIGSEGV", SIGSEGV, "Signal: SIGSEGV (Segmentation fault) (11)"},
        {"SIGABRT", SIGABRT, "Signal: SIGABRT (Abort) (6)"},
        {"SIGFPE", SIGFPE, "Signal: SIGFPE (Floating point exception) (8)"},
        {"SIGBUS", SIGBUS, "Signal: SIGBUS (Bus error) (7)"},
        {"SIGILL", SIGILL, "Signal: SIGILL (Illegal instruction) (4)"},
        {"SIGTRAP", SIGTRAP, "Signal: SIGTRAP (fatal GLib error) (5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Records and report are removed first, so each signal has to produce its own.
        clearRecords();
        ::unlink(reportPath().c_str());
        CrashRun r = crash(c.mode);
        expectDiedOf(r, c.sig);
        expectReport(fileutil::readFile(reportPath()), {c.line}, r.started, r.finished);

        struct stat st;
        ASSERT_EQ(::stat(reportPath().c_str(), &st), 0);
        // The mask includes the set-id and sticky bits, so the mode must be exactly 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(called("zenity")) << "no dialog offered";
    }
}

TEST_F(CrashHandlerTest, DesktopAndSnapLinesComeFromTheEnvironment) {
    const struct {
        Env env;
        const char* desktop;
        const char* snap;
    } cases[] = {
        {{{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}, {"SNAP_VERSION", "2.5"}},
         "Desktop: XFCE (x11)",
         "Snap: yes (v2.5)"},
        {{{"XDG_SESSION_TYPE", "wayland"}}, "Desktop: unknown (wayland)", "Snap: no"},
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, "Desktop: GNOME (unknown)", "Snap: no"},
    };
    Env base = env_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        // Starting from the base again keeps one case's variables out of the next; otherwise XFCE
        // from the first case would still be set in the second, which expects "unknown (wayland)".
        env_ = base;
        for (const auto& [k, v] : c.env) env_[k] = v;
        CrashRun r = crash("SIGSEGV");
        expectDiedOf(r, SIGSEGV);
        Layout want{"Signal: SIGSEGV (Segmentation fault) (11)", c.desktop, c.snap};
        expectReport(fileutil::readFile(reportPath()), want, r.started, r.finished);
    }
}

TEST_F(CrashHandlerTest, WithoutRuntimeDirTheReportGoesToThePrivateTmpDir) {
    const std::string dir = fileutil::userTmpDirPath();
    const std::string path = dir + "/Trevanto_crash.txt";
    // Has to exist before the first crash, because the report goes to the user's real directory
    // here and would replace one already there.
    ReportAside keep_users_report(path);
    const bool tmp_file_existed = ::access("/tmp/Trevanto_crash.txt", F_OK) == 0;

    // An empty XDG_RUNTIME_DIR must be treated like an unset one. The report is deleted before
    // each round so that the second cannot pass on the first one's file.
    for (bool set_empty : {false, true}) {
        SCOPED_TRACE(set_empty ? "XDG_RUNTIME_DIR empty" : "XDG_RUNTIME_DIR unset");
        ::unlink(path.c_str());
        if (set_empty) env_["XDG_RUNTIME_DIR"] = "";
        else env_.erase("XDG_RUNTIME_DIR");
        CrashRun r = crash("SIGSEGV");
        expectDiedOf(r, SIGSEGV);
        expectReport(fileutil::readFile(path), {"Signal: SIGSEGV (Segmentation fault) (11)"}, r.started, r.finished);

        struct stat st;
        // lstat does not follow links, so a symlink in place of the directory fails the S_ISDIR
        // check.
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(::access(reportPath().c_str(), F_OK), -1);
        // A file that was in /tmp before the test says nothing about the handler, so this is
        // checked only if there was none.
        if (!tmp_file_existed) {
            EXPECT_EQ(::access("/tmp/Trevanto_crash.txt", F_OK), -1);
        }
    }
}

// When another user holds /tmp/Trevanto-<uid>, the report still gets
// written: to the directory of our own that the label images use too.
TEST_F(CrashHandlerTest, AForeignPrivateTmpDirStillGetsAReportElsewhere) {
    // The test deletes and replaces the user's directory in /tmp, so it insists on a /tmp of its
    // own.
    ASSERT_NE(std::getenv("TREVANTO_PRIVATE_TMP"), nullptr) << "needs a private /tmp";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a directory to another user";
    const std::string usual = fileutil::userTmpDirPath();
    std::error_code ec;
    fs::remove_all(usual, ec);
    ASSERT_EQ(::mkdir(usual.c_str(), 0755), 0);
    // The id only has to differ from root's. Permissions would not stop root from writing here, so
    // the empty listing at the end shows that the handler went by the owner.
    ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    env_.erase("XDG_RUNTIME_DIR");

    CrashRun r = crash("SIGSEGV");
    expectDiedOf(r, SIGSEGV);
    std::vector<std::string> reports;
    // The prefix ends in "-", so for uid 0 it matches "Trevanto-0-..." but not the occupied
    // "Trevanto-0".
    for (const std::string& name : fileutil::listDir("/tmp"))
        if (name.rfind("Trevanto-" + std::to_string(::getuid()) + "-", 0) == 0)
            reports.push_back("/tmp/" + name + "/Trevanto_crash.txt");
    ASSERT_EQ(reports.size(), 1u);
    expectReport(fileutil::readFile(reports[0]), {"Signal: SIGSEGV (Segmentation fault) (11)"}, r.started, r.finished);
    EXPECT_TRUE(fileutil::listDir(usual).empty());
    fs::remove_all(fs::path(reports[0]).parent_path(), ec);
    fs::remove_all(usual, ec);
}

// Fatal signals fired back to back while the report is made: the report is
// still complete, never empty, and nothing of the work is left beside it.
// burst: the others go to the reporting thread; threads: they come on
// another thread while the report is under way, which must wait for it.
TEST_F(CrashHandlerTest, ABurstOfFatalSignalsStillLeavesACompleteReport) {
    for (const char* mode : {"burst", "threads"}) {
        // The outcome depends on how the signals overlap, so one good run shows little; each mode
        // is repeated 40 times.
        for (int run = 0; run < 40; ++run) {
            SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
            clearRecords();
            // An older report is already there, so a handler that gave up early would leave this
            // text and fail the check of the first line.
            ASSERT_TRUE(writeText(reportPath(), "previous report\n", 0600));
            CrashRun r = crash(mode);
            ASSERT_TRUE(r.ended);
            ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
            const int sig = WTERMSIG(r.status);
            // The process dies of the signal the report is about.
            EXPECT_EQ(sig, SIGSEGV);
            const std::string report = fileutil::readFile(reportPath());
            EXPECT_EQ(report.rfind("=== Trevanto Crash Report ===\n", 0), 0u) << report;
            const std::string end = "\n=== End Report ===\n";
            // The size is compared first because the subtraction is unsigned and would wrap for a
            // report shorter than the ending.
            EXPECT_TRUE(report.size() > end.size() && report.compare(report.size() - end.size(), end.size(), end) == 0)
                << report;
            EXPECT_NE(report.find(std::string("Signal: ") + CrashHandler::signalName(sig)), std::string::npos)
                << report;
            EXPECT_EQ(fileutil::listDir(run_), std::vector<std::string>{"Trevanto_crash.txt"});
        }
    }
}

TEST_F(CrashHandlerTest, DialogTextsFollowTheLanguage) {
    const auto german = zenityArgs("Trevanto - Können Sie beschreiben, wann der Fehler aufgetreten ist?",
                                   "Absturzbericht senden", "Nicht senden");
    const auto english =
        zenityArgs("Trevanto - Can you describe when the error occurred?", "Send crash report", "Don't send");
    const struct {
        Env env;
        std::vector<std::string> want;
    } cases[] = {
        {{{"LANG", "C"}, {"LANGUAGE", "de_DE:en"}}, german},         {{{"LANG", "de_CH.UTF-8"}}, german},
        {{{"LANG", "C"}, {"LC_ALL", "de_AT.UTF-8"}}, german},        {{{"LANG", "C"}}, english},
        {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "fr:en"}}, english},
    };
    Env base = env_;
    for (const auto& c : cases) {
        // Shows the value of the first key in map order, which is LANG in each case here; the
        // three cases with "C" therefore share a label.
        SCOPED_TRACE(c.env.begin()->second);
        env_ = base;
        for (const auto& [k, v] : c.env) env_[k] = v;
        clearRecords();
        CrashRun r = crash("SIGSEGV");
        expectDiedOf(r, SIGSEGV);
        EXPECT_EQ(args("zenity"), c.want);
    }
}

TEST(CrashHandlerLanguage, IsGermanLooksAtTheFirstTwoLettersOfEachVariable) {
    const char* names[] = {"LANG", "LC_ALL", "LANGUAGE"};
    // An optional tells an unset variable from one set to an empty string, so both can be restored
    // as they were.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    }
    // The match is case-sensitive ("DE" fails), needs both letters ("d" fails) and looks only at
    // the start of a value, so "fr:de" is not German. One matching variable is enough, even if
    // LANG is "C".
    const struct {
        const char* lang;
        const char* lc_all;
        const char* language;
        bool german;
    } cases[] = {
        {"de_DE.UTF-8", nullptr, nullptr, true}, {"C", nullptr, "de", true},     {nullptr, "de_LU", nullptr, true},
        {"C", "en_US", "fr:de", false},          {"d", nullptr, nullptr, false}, {"DE", nullptr, nullptr, false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.lang, c.lc_all, c.language};
        for (int i = 0; i < 3; ++i) {
            if (values[i] != nullptr) ::setenv(names[i], values[i], 1);
            else ::unsetenv(names[i]);
        }
        // isGerman runs in the test process itself. This is an EXPECT, not an ASSERT, so that a
        // failure still reaches the loop that restores the environment.
        EXPECT_EQ(CrashHandler::isGerman(), c.german)
            << (c.lang ? c.lang : "-") << " " << (c.lc_all ? c.lc_all : "-") << " " << (c.language ? c.language : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

TEST_F(CrashHandlerTest, ARejectedOrMissingDialogLeavesTheReportAndSendsNothing) {
    // The "missing" case has to stay last: it deletes the fake zenity, and nothing puts it back
    // for a later case.
    const struct {
        const char* name;
        const char* status;  // nullptr: no zenity at all
    } cases[] = {{"rejected", "1"}, {"closed", "5"}, {"missing", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        if (c.status != nullptr) env_["FAKE_ZENITY_STATUS"] = c.status;
        else ::unlink((bin_ + "/zenity").c_str());
        // The fake prints this text even when it exits with 1 or 5, so the test shows that the
        // exit status decides, not the presence of text.
        env_["FAKE_ZENITY_TEXT"] = "typed but not sent";
        CrashRun r = crash("SIGABRT");
        expectDiedOf(r, SIGABRT);
        std::string report = fileutil::readFile(reportPath());
        expectReport(report, {"Signal: SIGABRT (Abort) (6)"}, r.started, r.finished);
        EXPECT_EQ(report.find("User description:"), std::string::npos);
        EXPECT_TRUE(python3Calls().empty());
        EXPECT_FALSE(called("xdg-open"));
    }
}

// The same setup, but with a dialog that is accepted and returns a description. The script then
// really runs Python to build the mail link, so these tests are skipped where /usr/bin/python3 is
// missing.
class CrashMailTest : public CrashHandlerTest {
protected:
    void SetUp() override {
        CrashHandlerTest::SetUp();
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3";
        env_["FAKE_ZENITY_STATUS"] = "0";
        env_["FAKE_ZENITY_TEXT"] = kDescription;
    }

    // Crashes with the report at path and checks the appended description
    // and the mail handed to xdg-open.
    void expectMailFor(const std::string& path) {
        CrashRun r = crash("SIGSEGV");
        expectDiedOf(r, SIGSEGV);
        std::string report = fileutil::readFile(path);
        const std::string tail = kEndLine + "\n\nUser description:\n" + kDescription + "\n";
        // Guards the unsigned subtractions that follow, which would wrap for a shorter report.
        ASSERT_GT(report.size(), tail.size());
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
        // tail begins with the end line, so that line and its newline (18 + 1 characters) are
        // added back. What remains is the report as it stood before the description was appended.
        std::string time_text = expectReport(report.substr(0, report.size() - tail.size() + kEndLine.size() + 1),
                                             {"Signal: SIGSEGV (Segmentation fault) (11)"}, r.started, r.finished);
        const std::string subject = "Trevanto Crash: SIGSEGV (Segmentation fault) - " + time_text;

        std::vector<std::string> py_last_args;
        for (const auto& call : python3Calls()) {
            // back() on an empty vector is undefined, so an empty record has to stop the helper
            // here.
            ASSERT_FALSE(call.empty());
            py_last_args.push_back(call.back());
        }
        // Two Python calls are expected, one whose last argument is the report path and one whose
        // last argument is the subject. They are searched for, as their order is not known.
        EXPECT_EQ(py_last_args.size(), 2u);
        EXPECT_NE(std::find(py_last_args.begin(), py_last_args.end(), path), py_last_args.end());
        EXPECT_NE(std::find(py_last_args.begin(), py_last_args.end(), subject), py_last_args.end());

        // One single argument is expected, with the whole report including the description as the
        // body. An unquoted "&" or "%" would break the link: "100% & clicked" must arrive as
        // "100%25%20%26%20clicked".
        std::vector<std::string> want = {std::string("mailto:") + TREVANTO_SUPPORT_EMAIL +
                                         "?subject=" + urlQuote(subject) + "&body=" + urlQuote(report)};
        EXPECT_EQ(args("xdg-open"), want);
    }

    // Contains characters with a meaning in links or in the shell, and a newline, so a missing
    // quoting step anywhere on the way changes the result.
    static constexpr const char* kDescription = "Opened the GPU page at 100% & clicked \"?\"\nthen it hung";
};

TEST_F(CrashMailTest, AnAcceptedDialogAppendsTheDescriptionAndOpensTheMail) { expectMailFor(reportPath()); }

TEST_F(CrashMailTest, AReportPathWithShellCharactersIsOnlyData) {
    // The quote ends a single-quoted string, while $( ), backticks and ";" would each run a touch
    // if a shell evaluated the path. The three file names differ, so a leftover file tells which
    // form got through.
    const std::string odd = dir_ + "/it's a $(touch pwned1) `touch pwned2` dir; touch pwned3 #$HOME";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    env_["XDG_RUNTIME_DIR"] = odd;
    expectMailFor(odd + "/Trevanto_crash.txt");

    // A touch would create its file in the working directory, which the program was started in.
    // The search of the whole tree below also covers HOME and the odd directory, whose own name
    // begins with "it's" and so does not match.
    EXPECT_TRUE(fileutil::listDir(cwd_).empty());
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos) << entry.path();
}

TEST_F(CrashHandlerTest, TheDialogDoesNotReadTheProgramsInput) {
    const std::string input = dir_ + "/terminal-input";
    // The line ends in a newline so that the fake's read would succeed if the input reached it;
    // without one, no .stdin record would appear and the test would pass for nothing.
    ASSERT_TRUE(writeText(input, "typed into the terminal\n"));
    CrashRun r = crash("SIGSEGV", 10s, input);
    expectDiedOf(r, SIGSEGV);
    // Makes sure the dialog ran at all, as otherwise the missing .stdin record would prove
    // nothing.
    EXPECT_TRUE(called("zenity"));
    EXPECT_FALSE(called("zenity.stdin")) << fileutil::readFile(rec_ + "/zenity.stdin");
}

TEST_F(CrashHandlerTest, AFileThatIsNotOursAtTheReportPathIsLeftAlone) {
    const std::string target = dir_ + "/precious.txt";
    const std::string content = "do not touch\n";
    const struct {
        const char* name;
        bool needs_root;
    } cases[] = {{"symlink", false}, {"fifo", false}, {"foreign owner", true}, {"hard link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uses continue, not GTEST_SKIP, so that the cases after this one still run for ordinary
        // users.
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can hand a file to another user
        clearRecords();
        ::unlink(reportPath().c_str());
        ::unlink(target.c_str());
        ASSERT_TRUE(writeText(target, content));
        const std::string name = c.name;
        if (name == "symlink") {
            ASSERT_EQ(::symlink(target.c_str(), reportPath().c_str()), 0);
        }
        if (name == "fifo") {
            // Opening a FIFO for writing normally blocks until there is a reader, so a handler
            // that did this would hang and fail the time limit in crash().
            ASSERT_EQ(::mkfifo(reportPath().c_str(), 0600), 0);
        }
        if (name == "foreign owner") {
            ASSERT_TRUE(writeText(reportPath(), content, 0600));
            ASSERT_EQ(::chown(reportPath().c_str(), 65534, 65534), 0);
        }
        if (name == "hard link") {
            // The hard link looks like a regular file of our own, and only its link count gives it
            // away. Writing through it would change precious.txt, which the content check
            // afterwards would notice.
            ASSERT_EQ(::link(target.c_str(), reportPath().c_str()), 0);
        }

        CrashRun r = crash("SIGSEGV");
        expectDiedOf(r, SIGSEGV);
        EXPECT_EQ(fileutil::readFile(target), content);
        if (name == "foreign owner") {
            EXPECT_EQ(fileutil::readFile(reportPath()), content);
        }
        struct stat st;
        // lstat looks at the entry itself, so a symlink that was replaced by a regular file is
        // noticed.
        ASSERT_EQ(::lstat(reportPath().c_str(), &st), 0);
        if (name == "symlink") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        if (name == "fifo") {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // With no report written there is nothing to send, so no dialog may appear.
        EXPECT_FALSE(called("zenity"));
    }
}

TEST_F(CrashHandlerTest, ACrashInsideMallocStillEndsBySignalWithAReport) {
    // The crash happens inside the allocator, which may hold its lock. A handler that allocated
    // memory could wait for that lock forever; the shorter limit turns such a hang into a quick
    // failure.
    CrashRun r = crash("heap", 2s);
    if (r.ended && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 77)
        GTEST_SKIP() << "the sanitizer's allocator does not abort on heap corruption";
    expectDiedOf(r, SIGABRT);
    expectReport(fileutil::readFile(reportPath()), {"Signal: SIGABRT (Abort) (6)"}, r.started, r.finished);
    EXPECT_TRUE(called("zenity"));
}

TEST_F(CrashHandlerTest, AStackOverflowStillWritesAReport) {
    // The overflowing thread has no stack left for a handler, so a report can appear only if the
    // handler runs on an alternate signal stack.
    CrashRun r = crash("stack");
    expectDiedOf(r, SIGSEGV);
    expectReport(fileutil::readFile(reportPath()), {"Signal: SIGSEGV (Segmentation fault) (11)"}, r.started,
                 r.finished);
    EXPECT_TRUE(called("zenity"));
}

TEST(CrashHandlerFormat, UtcTimeMatchesTheCLibrary) {
    // The epoch and the second before it, both sides of 2000-02-29 (a leap day), the step from
    // 2100-02-28 to 2100-03-01 (no leap day), an ordinary time, and the first and last second of
    // the years 0000 to 9999.
    const long long cases[] = {0,          -1,         951782399,  951782400,    951868800,
                               4107542399, 4107542400, 1700000000, -62167219200, 253402300799};
    for (long long t : cases) {
        char got[32];
        ASSERT_TRUE(CrashHandler::formatUtcTime(t, got, sizeof got)) << t;
        time_t tt = static_cast<time_t>(t);
        struct tm tm;
        ASSERT_NE(::gmtime_r(&tt, &tm), nullptr);
        char want[32];
        std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S UTC", &tm);
        // strftime need not pad the year to four digits, so the expected text for year 0 is
        // written out by hand.
        if (t == -62167219200) std::snprintf(want, sizeof want, "0000-01-01 00:00:00 UTC");
        EXPECT_STREQ(got, want) << t;
    }
    // Starts non-empty so that the check below shows that a failed call clears the buffer.
    char buf[32] = "x";
    EXPECT_FALSE(CrashHandler::formatUtcTime(253402300800, buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(CrashHandler::formatUtcTime(-62167219201, buf, sizeof buf));
    // The text has 23 characters and needs a 24th byte for the terminator, so a buffer of 23 is
    // one too small and must be refused.
    EXPECT_FALSE(CrashHandler::formatUtcTime(0, buf, 23));
}

TEST(CrashHandlerFormat, WrIntWritesSignedDecimal) {
    // LLONG_MIN is the hard case: its magnitude does not fit in a long long, so code that simply
    // negates the value would overflow.
    const long long cases[] = {0, 7, -42, 1234567890123LL, LLONG_MAX, LLONG_MIN};
    for (long long v : cases) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        EXPECT_TRUE(CrashHandler::wrInt(v, p[1]));
        ::close(p[1]);
        char buf[64] = {};
        // The write end is already closed, so if wrInt wrote nothing, read returns 0 and the test
        // fails instead of blocking. The text is at most 20 characters, which a pipe holds without
        // a reader.
        ssize_t n = ::read(p[0], buf, sizeof buf - 1);
        ::close(p[0]);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::to_string(v));
    }
    // No open file has descriptor -1, so the write fails and wr has to report that.
    EXPECT_FALSE(CrashHandler::wr("lost", -1));
    EXPECT_STREQ(CrashHandler::signalName(SIGUSR1), "Unknown signal");
}

}  // namespace
