/*
 * Exercises the two ways of running a tool with real child processes: subprocess::run, which
 * blocks and returns a status with the output, and ToolQuery, whose refresh() returns the latest
 * finished answer at once while a child works on the next. Tools from fixture directories answer,
 * fail or hang on demand. Between refreshes the tests spin until the child has ended, since an
 * answer shows up only in a later refresh().
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fake_tools.h"
#include "test_util.h"

using testutil::childrenOfUs;
using testutil::FakeTools;
using testutil::spinUntil;

namespace {

const char* const kUtilArgs = "--query-gpu=utilization.gpu,utilization.memory,utilization.encoder";
const char* const kCsv = "--format=csv,noheader,nounits";

std::string fixture(const std::string& name) { return testutil::fixtureDir(name); }

}  // namespace

TEST(Subprocess, RunCollectsOutputAndReportsFailures) {
    {
        FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-two/tools"));
        auto r = subprocess::run({"nvidia-smi", "--query-gpu=name", kCsv}, 2000);
        EXPECT_EQ(r.status, subprocess::Status::Ok);
        EXPECT_EQ(r.out, "NVIDIA GeForce RTX 4090\nNVIDIA RTX A2000 12GB\n");
        EXPECT_EQ(subprocess::run({"nvidia-smi", "--bogus"}, 2000).status, subprocess::Status::Failed);
        EXPECT_EQ(subprocess::run({"lspci", "-s", "0000:00:02.0"}, 2000).status, subprocess::Status::Failed);
    }
    {
        FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-failing/tools"));
        EXPECT_EQ(subprocess::run({"nvidia-smi", "--query-gpu=name", kCsv}, 2000).status, subprocess::Status::Failed);
    }
    {
        FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-stubborn/tools"));
        auto r = subprocess::run({"nvidia-smi", kUtilArgs, kCsv}, 200);
        EXPECT_EQ(r.status, subprocess::Status::TimedOut);
        // No child is left the moment run() returns, so a timed-out tool has been ended and reaped
        // by then.
        EXPECT_TRUE(childrenOfUs().empty());
    }
    // A tool that floods its output is dropped rather than kept in memory.
    auto flood = subprocess::run({"sh", "-c", "head -c 3000000 /dev/zero"}, 2000);
    EXPECT_EQ(flood.status, subprocess::Status::Failed);
    EXPECT_TRUE(flood.out.empty());
}

TEST(Subprocess, ChildInheritsNoDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Numbers 0 to 2 are the child's own standard streams, so a lower one would prove nothing.
    ASSERT_GE(leaked, 3);
    auto r = subprocess::run({"sh", "-c", "ls /proc/$$/fd"}, 2000);
    ::close(leaked);
    ASSERT_EQ(r.status, subprocess::Status::Ok);
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(ToolQuery, OneChildAtATimeAndBackOffAfterATimeout) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-hang/tools"));
    {
        // The child gets 200 ms, and after a timeout the next start waits 800 ms; the 900 ms spin
        // below outlasts that.
        subprocess::ToolQuery q({"nvidia-smi", kUtilArgs, kCsv}, 200, 800);
        EXPECT_EQ(q.refresh(), "");
        EXPECT_TRUE(q.running());
        q.refresh();
        q.refresh();
        ASSERT_TRUE(spinUntil([&] { return !q.running(); }, 2000));
        EXPECT_EQ(tools.count(kUtilArgs), 1);

        // Within the back-off nothing starts; after it the next try does.
        q.refresh();
        EXPECT_FALSE(q.running());
        spinUntil([] { return false; }, 900);
        q.refresh();
        EXPECT_TRUE(q.running());
        EXPECT_TRUE(spinUntil([&] { return tools.count(kUtilArgs) == 2; }, 2000));
    }
    // The query was destroyed with its second child still hanging, and that child must go too.
    EXPECT_TRUE(spinUntil([] { return childrenOfUs().empty(); }, 1500));
}

TEST(ToolQuery, RefreshUsesTheLatestCompletedAnswer) {
    FakeTools tools({"nvidia-smi"}, fixture("gpu-nvidia-one/tools"));
    subprocess::ToolQuery q({"nvidia-smi", kUtilArgs, kCsv}, 2000, 30000);
    EXPECT_EQ(q.refresh(), "");
    ASSERT_TRUE(spinUntil([&] { return !q.running(); }, 3000));
    EXPECT_EQ(q.refresh(), "37, 12, 0\n");
    ASSERT_TRUE(spinUntil([&] { return !q.running(); }, 3000));
    // The tool goes away: the next query can't be started and the answer empties.
    ::setenv("PATH", "/nonexistent", 1);
    // This still returns the answer of the child started by the previous refresh(). The start that
    // fails here shows only in the next call.
    EXPECT_EQ(q.refresh(), "37, 12, 0\n");
    EXPECT_EQ(q.refresh(), "");
}
