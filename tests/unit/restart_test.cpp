// Where a restart goes, and that it really replaces the process.
#include "app/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "test_util.h"

using testutil::TempDir;

TEST(Restart, Target) {
    auto runnable = [](std::set<std::string> ok) { return [ok](const std::string& p) { return ok.count(p) > 0; }; };
    const struct {
        const char* appimage;
        const char* link;
        std::set<std::string> runnable;
        const char* target;
    } cases[] = {
        {nullptr, "/usr/bin/Trevanto", {"/usr/bin/Trevanto"}, "/usr/bin/Trevanto"},
        {"/home/u/Trevanto.AppImage",
         "/tmp/.mount_x/usr/bin/Trevanto",
         {"/home/u/Trevanto.AppImage"},
         "/home/u/Trevanto.AppImage"},
        {"", "/usr/bin/Trevanto", {}, "/usr/bin/Trevanto"},
        {"/gone.AppImage", "/usr/bin/Trevanto", {}, "/usr/bin/Trevanto"},
        // Replaced by an upgrade: the new file under the plain name.
        {nullptr, "/usr/bin/Trevanto (deleted)", {"/usr/bin/Trevanto"}, "/usr/bin/Trevanto"},
        // Removed altogether: the old image is still there through the link.
        {nullptr, "/usr/bin/Trevanto (deleted)", {}, "/proc/self/exe"},
        {nullptr, "", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restart::targetPath(c.appimage, c.link, runnable(c.runnable)), c.target) << c.link;
}

// Only a regular file with an execute bit is run again: a directory passes
// the execute check as well.
TEST(Restart, RunnableFile) {
    TempDir dir;
    const std::string plain = dir.path() + "/plain";
    const std::string program = dir.path() + "/program";
    testutil::writeFile(plain, "x\n");
    testutil::writeFile(program, "#!/bin/sh\n");
    chmod(plain.c_str(), 0644);
    chmod(program.c_str(), 0755);
    EXPECT_TRUE(Restart::runnableFile(program));
    EXPECT_FALSE(Restart::runnableFile(dir.path()));
    EXPECT_FALSE(Restart::runnableFile(dir.path() + "/missing"));
    // Root may run anything with an execute bit, and nothing without one.
    EXPECT_FALSE(Restart::runnableFile(plain));
}

// A restart really replaces the process: a child asks for one and execs a
// program that reports back.
TEST(Restart, ExecReplacesTheProcess) {
    TempDir dir;
    const std::string out = dir.path() + "/out";
    const std::string script = dir.path() + "/again.sh";
    testutil::writeFile(script, "#!/bin/sh\necho \"$0 $#\" > " + out + "\n");
    chmod(script.c_str(), 0755);
    pid_t pid = fork();
    if (pid == 0) {
        Restart::request(Restart::targetPath(nullptr, script, [](const std::string&) { return true; }));
        Restart::execPending();
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(testutil::readFile(out), script + " 0\n");

    // A failed exec returns and drops the request.
    Restart::request(dir.path() + "/missing");
    EXPECT_TRUE(Restart::pending());
    Restart::execPending();
    EXPECT_FALSE(Restart::pending());
}
