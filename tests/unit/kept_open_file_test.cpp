#include "platform/kept_open_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "test_util.h"

namespace {

// The descriptor this process holds on path, or -1.
int descriptorOf(const std::string& path) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string() == path) return std::stoi(e.path().filename());
    }
    return -1;
}

}  // namespace

// Whatever happens to the file between two readings, the next reading shows
// the file as it is now, and no descriptor is left behind.
TEST(KeptOpenFile, FollowsTheFileThroughEveryChange) {
    testutil::TempDir dir;
    const std::string path = dir.path() + "/stat";
    const std::string big(10000, 'x');  // more than one read's worth
    auto replaceByRename = [&](const std::string& text) {
        testutil::writeFile(path + ".new", text);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> expected;  // nullopt: the read fails
    } steps[] = {
        {"rewritten in place, longer", [&] { testutil::writeFile(path, "cpu0 200 0\ncpu1 7\n"); },
         "cpu0 200 0\ncpu1 7\n"},
        {"rewritten in place, shorter", [&] { testutil::writeFile(path, "cpu0 3\n"); }, "cpu0 3\n"},
        {"grown past one read", [&] { testutil::writeFile(path, big); }, big},
        {"replaced by a rename", [&] { replaceByRename("renamed\n"); }, "renamed\n"},
        {"removed", [&] { std::filesystem::remove(path); }, std::nullopt},
        {"back again", [&] { testutil::writeFile(path, "back\n"); }, "back\n"},
        {"replaced by a directory",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         std::nullopt},
        {"a file again",
         [&] {
             std::filesystem::remove(path);
             testutil::writeFile(path, "file\n");
         },
         "file\n"},
        {"emptied", [&] { testutil::writeFile(path, ""); }, ""},
    };

    testutil::writeFile(path, "cpu0 100 0\n");
    const size_t before = testutil::openDescriptors();
    fileutil::KeptOpenFile file(path);
    std::string buf;
    ASSERT_TRUE(file.read(buf));
    EXPECT_EQ(buf, "cpu0 100 0\n");
    EXPECT_EQ(testutil::openDescriptors(), before + 1);
    for (const Step& s : steps) {
        s.change();
        buf = "stale";
        const bool ok = file.read(buf);
        EXPECT_EQ(ok, s.expected.has_value()) << s.what;
        EXPECT_EQ(buf, s.expected.value_or("")) << s.what;
        EXPECT_EQ(file.isOpen(), ok) << s.what;
        EXPECT_EQ(testutil::openDescriptors(), before + (ok ? 1 : 0)) << s.what;
    }
    file.close();
    EXPECT_EQ(testutil::openDescriptors(), before);

    fileutil::KeptOpenFile nothing;
    EXPECT_FALSE(nothing.read(buf));
    EXPECT_TRUE(buf.empty());
}

// A kernel file is opened once and read again from its start: every reading
// is fresh text, through the same descriptor, which no child inherits.
TEST(KeptOpenFile, OpensOnceAndKernelTextIsFreshOnEveryRead) {
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    testutil::TempDir dir;
    const std::string path = dir.path() + "/meminfo";
    testutil::writeFile(path, "MemTotal: 1 kB\n");
    ASSERT_GE(::inotify_add_watch(inotify, path.c_str(), IN_OPEN), 0);
    fileutil::KeptOpenFile scratch(path);
    std::string buf;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(scratch.read(buf));
    int opens = 0;
    alignas(struct inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(inotify, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n;
             p += sizeof(struct inotify_event) + reinterpret_cast<struct inotify_event*>(p)->len)
            ++opens;
    ::close(inotify);
    EXPECT_EQ(opens, 1);

    // /proc/uptime moves every hundredth of a second.
    fileutil::KeptOpenFile uptime("/proc/uptime");
    std::string first, later;
    ASSERT_TRUE(uptime.read(first));
    const int fd = descriptorOf("/proc/uptime");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    for (int i = 0; i < 100 && (later.empty() || later == first); ++i) {
        ::usleep(20000);
        ASSERT_TRUE(uptime.read(later));
    }
    EXPECT_NE(later, first);
    EXPECT_EQ(descriptorOf("/proc/uptime"), fd);
}
