// The instance lock against planted files; each case runs in a child of its
// own, since the lock's state is the process's.
#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/private_dir.h"
#include "test_util.h"

using testutil::ScopedEnv;
using testutil::TempDir;
using R = InstanceLock::Result;

namespace {

const std::string kLock = "/tmp/Trevanto-" + std::to_string(getuid()) + ".lock";

// Runs f in a child and returns its exit status (-1 for a signal).
int inChild(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that tries the lock and reports the result as its exit status,
// while the calling process may hold a lock of its own.
int otherStart() {
    return inChild([] { return static_cast<int>(InstanceLock::acquire()); });
}

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("TREVANTO_PRIVATE_TMP"), nullptr) << "needs a private /tmp";
        ::unlink(kLock.c_str());
    }
    void TearDown() override { ::unlink(kLock.c_str()); }
    TempDir run_;
    ScopedEnv rt_{"XDG_RUNTIME_DIR", run_.path().c_str()};
};

}  // namespace

// A lock path that is a second name of one of the user's files is not
// written through; the lock moves to the private directory and still keeps
// a second start out.
TEST_F(InstanceLockTest, HardLinkIsNotWrittenAndTheLockStillHolds) {
    const std::string keys = run_.path() + "/authorized_keys";
    testutil::writeFile(keys, "ssh-ed25519 AAAA user@host\n");
    ASSERT_EQ(::link(keys.c_str(), kLock.c_str()), 0);
    int st = inChild([&] {
        if (InstanceLock::acquire() != R::Acquired) return 10;
        if (InstanceLock::path() != run_.path() + "/Trevanto.lock") return 11;
        if (testutil::readFile(keys) != "ssh-ed25519 AAAA user@host\n") return 12;
        if (otherStart() != static_cast<int>(R::AnotherRunning)) return 13;
        return 0;
    });
    EXPECT_EQ(st, 0);
    EXPECT_EQ(testutil::readFile(keys), "ssh-ed25519 AAAA user@host\n");
}

// What another user planted at the path (their own file, a FIFO) cannot make
// two instances of ours.
TEST_F(InstanceLockTest, PlantedPathStillAllowsOneInstance) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "foreign file" : "fifo");
        ::unlink(kLock.c_str());
        if (kind == 0) {
            testutil::writeFile(kLock, "theirs");
            ASSERT_EQ(::chown(kLock.c_str(), 65534, 65534), 0);
        } else {
            ASSERT_EQ(::mkfifo(kLock.c_str(), 0666), 0);
        }
        int st = inChild([&] {
            if (InstanceLock::acquire() != R::Acquired) return 10;
            if (otherStart() != static_cast<int>(R::AnotherRunning)) return 11;
            InstanceLock::release();
            if (testutil::exists(run_.path() + "/Trevanto.lock")) return 12;
            return 0;
        });
        EXPECT_EQ(st, 0);
        if (kind == 0) {
            EXPECT_EQ(testutil::readFile(kLock), "theirs");
        }
    }
}

// After release a newer instance may own a file of that name: a second
// release (SIGTERM during teardown) must leave it alone.
TEST_F(InstanceLockTest, ReleaseForgetsTheLock) {
    int st = inChild([&] {
        if (InstanceLock::acquire() != R::Acquired) return 10;
        InstanceLock::release();
        if (testutil::exists(kLock)) return 11;
        testutil::writeFile(kLock, "4242");
        InstanceLock::release();
        return testutil::readFile(kLock) == "4242" ? 0 : 12;
    });
    EXPECT_EQ(st, 0);
}

// Another user plants the usual file; the first start locks in the private
// directory; the planter removes the file (sticky /tmp lets its owner): a
// second start must still find the first.
TEST_F(InstanceLockTest, PlantedLockRemovedLaterStillKeepsOneInstance) {
    testutil::writeFile(kLock, "theirs");
    ASSERT_EQ(::chown(kLock.c_str(), 65534, 65534), 0);
    int st = inChild([&] {
        if (InstanceLock::acquire() != R::Acquired) return 10;
        if (::unlink(kLock.c_str()) != 0) return 11;
        if (otherStart() != static_cast<int>(R::AnotherRunning)) return 12;
        return 0;
    });
    EXPECT_EQ(st, 0);
}

// Without a runtime directory, and with another user's file at the usual
// path and their directory at "/tmp/Trevanto-<uid>", there is still a lock
// (in a fresh directory of our own); it still holds once they remove both.
TEST_F(InstanceLockTest, NoSharedPlaceStillLocks) {
    testutil::writeFile(kLock, "theirs");
    ASSERT_EQ(::chown(kLock.c_str(), 65534, 65534), 0);
    ScopedEnv rt("XDG_RUNTIME_DIR", nullptr);
    const std::string priv = fileutil::userTmpDirPath();
    ASSERT_EQ(::mkdir(priv.c_str(), 0700), 0);
    ASSERT_EQ(::chown(priv.c_str(), 65534, 65534), 0);
    int st = inChild([&] {
        if (InstanceLock::acquire() != R::Acquired) return 10;
        const std::string held = InstanceLock::path();
        if (held.rfind(priv + "-", 0) != 0) return 11;
        if (testutil::readFile(held) != std::to_string(getpid())) return 12;
        if (otherStart() != static_cast<int>(R::AnotherRunning)) return 13;
        // The planter gives the usual names back.
        if (::unlink(kLock.c_str()) != 0 || ::rmdir(priv.c_str()) != 0) return 14;
        if (otherStart() != static_cast<int>(R::AnotherRunning)) return 15;
        InstanceLock::release();
        if (testutil::exists(held)) return 16;
        return otherStart() == static_cast<int>(R::Acquired) ? 0 : 17;
    });
    EXPECT_EQ(st, 0);
    std::error_code ec;
    std::filesystem::remove_all(priv, ec);
}
