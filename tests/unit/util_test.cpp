/*
 * Checks the small platform helpers against fixed cases: UTF-8 cleaning and number parsing on
 * plain strings, path and file calls inside temporary directories, and the package and runtime
 * directory lookups against a changed process environment. The text tests are tables of input and
 * expected output and keep nothing between cases. The environment and private directory tests lean
 * on state that the process holds between calls, so the order of their steps matters: a variable
 * is set before the lookup that should see it, and made directories are removed before the next
 * situation is built.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/counter_math.h"
#include "platform/file_util.h"
#include "platform/package_env.h"
#include "platform/private_dir.h"
#include "platform/text_util.h"
#include "test_util.h"

TEST(TextUtil, SanitizeUtf8) {
    // An invalid sequence costs one U+FFFD (EF BF BD) per byte, not one per sequence: the cut E6
    // 96 gives two and the surrogate's three bytes give three. The literal with FF is split
    // because a hex escape swallows every hex digit after it, so a "b" written directly behind
    // would become part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},                      // valid two-byte forms
        {"\xE4\xB8\xAD\xE6\x96", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut mid-character
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::sanitizeUtf8(in), out);
}

TEST(TextUtil, DisplayTextBlanksControlCharacters) {
    // One character becomes one space, however many bytes it has: C2 85 and E2 80 A8 each leave a
    // single space. Blanks at the end are kept, and broken bytes turn into U+FFFD as in
    // sanitizeUtf8.
    const std::pair<std::string, std::string> cases[] = {
        {"a)\nb", "a) b"},
        {"tab\there\r", "tab here "},
        {"del\x7F"
         "x",
         "del x"},
        {"c1\xC2\x85"
         "x\xC2\x9F",
         "c1 x "},                                   // NEL and U+009F
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},            // U+00A0 is no control
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls ps "},  // line and paragraph separators
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},            // an ellipsis stays
        {"<b>&amp;</b>", "<b>&amp;</b>"},            // markup is no business of this
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"\xC2", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::displayText(in), out) << in;
}

// A name could otherwise reverse the text after it ("gpj.exe" shown as "exe.jpg").
TEST(TextUtil, DisplayTextBlanksDirectionControls) {
    // U+2027 and U+206A lie just outside the blanked ranges (U+2028 and U+2069 are blanked), so
    // they catch a range that is one too wide. The last case passes its length, 3, because a
    // string built from the bare literal would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"x\xE2\x80\xAEy\xE2\x81\xA6z", "x y z"},                      // RLO, LRI
        {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x81\xA9", "    "},  // LRM, RLM, LRE, PDI
        {"\xD8\x9C"
         "a",
         " a"},  // ALM
        {"\xE2\x80\x94\xE2\x80\xA7\xE2\x81\xA0\xE2\x81\xAA", "\xE2\x80\x94\xE2\x80\xA7\xE2\x81\xA0\xE2\x81\xAA"},
        {std::string("a\0b", 3), "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::displayText(in), out) << in;
}

TEST(TextUtil, Numbers) {
    // pos is both input and output: each call goes on where the last one stopped, so the same text
    // yields 42, then 7, then no value at its end. It has to be set back to 0 before another text
    // is parsed.
    size_t pos = 0;
    EXPECT_EQ(textutil::parseU64("  \t42 7", pos), 42u);
    EXPECT_EQ(textutil::parseU64("  \t42 7", pos), 7u);
    EXPECT_FALSE(textutil::parseU64("  \t42 7", pos).has_value());
    pos = 0;
    // A number too large for 64 bits is clamped to the maximum; it neither wraps nor counts as a
    // failure.
    EXPECT_EQ(textutil::parseU64("99999999999999999999999", pos), UINT64_MAX);
    pos = 0;
    EXPECT_FALSE(textutil::parseU64("x1", pos).has_value());
    pos = 0;
    EXPECT_EQ(textutil::parseI64("\n-2000", pos), -2000);
    // Plain unsigned subtraction would wrap 3 - 5 to a huge number; here it stops at 0.
    EXPECT_EQ(countermath::saturatingSub(3, 5), 0u);
    EXPECT_EQ(textutil::firstWord("  up\n"), "up");
    EXPECT_EQ(textutil::firstLine("a b\nc"), "a b");
}

TEST(FileUtil, UnderRoot) {
    EXPECT_EQ(fileutil::underRoot("/", "/proc/stat"), "/proc/stat");
    // The root's trailing slash and the path's leading one merge into one.
    EXPECT_EQ(fileutil::underRoot("/fx/", "/proc/stat"), "/fx/proc/stat");
    EXPECT_EQ(fileutil::underRoot("", "/sys"), "/sys");
}

TEST(FileUtil, AtomicWriteReplacesAndNeverFollowsLinks) {
    testutil::TempDir dir;
    const std::string path = dir.path() + "/file";
    ASSERT_TRUE(fileutil::writeFileAtomic(path, "one"));
    ASSERT_TRUE(fileutil::writeFileAtomic(path, "two"));
    EXPECT_EQ(testutil::readFile(path), "two");

    // A link planted at the final name is replaced, not written through.
    const std::string victim = dir.path() + "/victim";
    testutil::writeFile(victim, "precious");
    // symlink() fails when the name exists, so the file written above has to go first.
    unlink(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(fileutil::writeFileAtomic(path, "three"));
    EXPECT_EQ(testutil::readFile(victim), "precious");
    EXPECT_EQ(testutil::readFile(path), "three");

    // A missing parent directory is a failure; it is not created on the way.
    EXPECT_FALSE(fileutil::writeFileAtomic(dir.path() + "/missing/file", "x"));
    // Starts non-empty to show that a failed read clears the buffer, so old content cannot pass
    // for a result.
    std::string buf = "stale";
    EXPECT_FALSE(fileutil::readFile(dir.path() + "/missing/file", buf));
    EXPECT_TRUE(buf.empty());
}

namespace {
bool isPrivateDirOfOurs(const std::string& p) {
    struct stat st;
    // lstat looks at the name itself, so a link to a directory does not pass. The mask 077 wants
    // no rights for group and others: 0700 passes, 0755 leaves 055 and fails.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

// Only a runtime directory that can take our files counts; a relative,
// missing, non-directory or read-only value is as good as none.
// An unset variable and an empty one stay apart (an empty SNAP is no snap
// for the help page, but is set for the restart), and the process's values
// are the ones of its first reading.
TEST(PackageEnv, UnsetEmptyAndSetStayApartAndAreReadOnce) {
    using testutil::ScopedEnv;
    ScopedEnv snap("SNAP", nullptr), version("SNAP_VERSION", ""), revision("SNAP_REVISION", "42"),
        appdir("APPDIR", "/mnt/app"), flatpak("FLATPAK_ID", nullptr);
    PackageEnv env = PackageEnv::fromEnvironment();
    EXPECT_EQ(env.snapDir(), nullptr);
    EXPECT_FALSE(env.isSnap());
    EXPECT_STREQ(env.snapVersion(), "");
    EXPECT_STREQ(env.snapRevision(), "42");
    EXPECT_STREQ(env.appDir(), "/mnt/app");
    EXPECT_EQ(env.flatpakId(), nullptr);

    setenv("SNAP", "", 1);
    env = PackageEnv::fromEnvironment();
    EXPECT_STREQ(env.snapDir(), "");
    EXPECT_FALSE(env.isSnap());

    setenv("SNAP", "/snap/trevanto/42", 1);
    EXPECT_TRUE(PackageEnv::fromEnvironment().isSnap());
    // Holds only if the process's values were first read while SNAP was unset; a first reading at
    // this point would already find the new path.
    EXPECT_EQ(PackageEnv::current().snapDir(), nullptr) << "read once, not at every call";
    PackageEnv::reread();
    EXPECT_STREQ(PackageEnv::current().snapDir(), "/snap/trevanto/42");
}

TEST(PrivateDir, RuntimeDirMustBeUsable) {
    testutil::TempDir base;
    const std::string file = base.path() + "/file", ro = base.path() + "/ro";
    testutil::writeFile(file, "x");
    ::mkdir(ro.c_str(), 0700);
    // Mode bits do not keep root from writing, a read-only mount does. Mounting needs privileges,
    // so the read-only checks below run only where it worked.
    const bool have_ro = ::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "mode=0700") == 0;
    struct Case {
        std::string value;
        bool usable;
    } cases[] = {{base.path(), true},          {"run/user/0", false}, {".", false},
                 {base.path() + "/no", false}, {file, false},         {"", false}};
    for (const Case& c : cases) {
        testutil::ScopedEnv rt("XDG_RUNTIME_DIR", c.value.c_str());
        EXPECT_EQ(fileutil::runtimeDir(), c.usable ? c.value : "") << c.value;
    }
    if (have_ro) {
        testutil::ScopedEnv rt("XDG_RUNTIME_DIR", ro.c_str());
        EXPECT_EQ(fileutil::runtimeDir(), "");
        EXPECT_EQ(fileutil::privateDir(), fileutil::userTmpDirPath());
        ::umount(ro.c_str());
    }
}

// Without a runtime directory: /tmp/Trevanto-<uid>; when somebody else holds
// that name, one directory of our own for the whole process; and at quit the
// directories we made go, unless they still hold something.
TEST(PrivateDir, FallbacksAreSharedByEveryUserAndRemovedAtQuit) {
    // The steps below remove, create and chown a fixed name under /tmp, so the test ends here
    // unless the variable is set.
    ASSERT_NE(std::getenv("TREVANTO_PRIVATE_TMP"), nullptr) << "needs a private /tmp";
    testutil::ScopedEnv rt("XDG_RUNTIME_DIR", nullptr);
    const std::string usual = fileutil::userTmpDirPath();
    ::rmdir(usual.c_str());

    EXPECT_EQ(fileutil::privateDir(), usual);
    EXPECT_EQ(fileutil::sharedPrivateDir(), usual);
    EXPECT_TRUE(isPrivateDirOfOurs(usual));
    fileutil::removeMadePrivateDirs();
    EXPECT_FALSE(testutil::exists(usual));

    // Another user's directory under the name.
    ASSERT_EQ(::mkdir(usual.c_str(), 0755), 0);
    // Giving the directory to another user needs root; from here on the usual name exists but is
    // not ours.
    ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    const std::string own = fileutil::privateDir();
    // rfind with position 0 can match only at the start, so this tests for the prefix: the usual
    // path, a dash, then some ending.
    EXPECT_EQ(own.rfind(usual + "-", 0), 0u) << own;
    EXPECT_TRUE(isPrivateDirOfOurs(own));
    EXPECT_EQ(fileutil::privateDir(), own) << "one directory per process, not per caller";
    // The directory with the longer name serves this process alone, so there is none to share and
    // the answer is empty.
    EXPECT_EQ(fileutil::sharedPrivateDir(), "");
    testutil::writeFile(own + "/Trevanto_crash.txt", "report");
    fileutil::removeMadePrivateDirs();
    EXPECT_TRUE(testutil::exists(own + "/Trevanto_crash.txt")) << "a directory with content stays";
    std::filesystem::remove_all(own);
    fileutil::removeMadePrivateDirs();
    ::rmdir(usual.c_str());
}

TEST(FileUtil, RegularFileReadsNeverWait) {
    testutil::TempDir d;
    const std::string fifo = d.path() + "/fifo", dir = d.path() + "/dir", file = d.path() + "/f";
    // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir(dir.c_str(), 0700);
    testutil::writeFile(file, "text");
    std::string buf = "old";
    EXPECT_FALSE(fileutil::readRegularFile(fifo, buf));
    EXPECT_FALSE(fileutil::readRegularFile(dir, buf));
    EXPECT_TRUE(buf.empty());
    EXPECT_TRUE(fileutil::readRegularFile(file, buf));
    EXPECT_EQ(buf, "text");
}

TEST(FileUtil, ResolveLinksFollowsTheChain) {
    testutil::TempDir d;
    const std::string p = d.path();
    ::mkdir((p + "/sub").c_str(), 0700);
    // A relative target counts from the link's own directory: a leads to sub/b, whose absolute
    // target is c, which does not exist. The link named loop points to itself and must come back
    // unchanged instead of being followed forever.
    ASSERT_EQ(::symlink("sub/b", (p + "/a").c_str()), 0);
    ASSERT_EQ(::symlink((p + "/c").c_str(), (p + "/sub/b").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (p + "/loop").c_str()), 0);
    EXPECT_EQ(fileutil::resolveLinks(p + "/a"), p + "/c");  // dangling at the end is fine
    EXPECT_EQ(fileutil::resolveLinks(p + "/plain"), p + "/plain");
    EXPECT_EQ(fileutil::resolveLinks(p + "/loop"), p + "/loop");
}
