#include <gtest/gtest.h>
#include <unistd.h>

#include "file_util.h"
#include "test_util.h"
#include "text_util.h"

TEST(TextUtil, SanitizeUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},                       // valid two-byte forms
        {"\xE4\xB8\xAD\xE6\x96", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut mid-character
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},           // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::sanitizeUtf8(in), out);
}

// Names a process gives itself are shown as they are, but nothing in them may
// break the line, reorder the text or hide as an invisible control.
TEST(TextUtil, PlainDisplayText) {
    const std::pair<std::string, std::string> cases[] = {
        {"bash", "bash"},
        {"<b>x</b> &amp;", "<b>x</b> &amp;"},                   // markup stays literal text
        {"a)\nb", "a) b"},
        {"\t\r\x1B[31m\x7F", "   [31m "},                       // C0 and DEL
        {"a\xC2\x85" "b\xC2\x9F", "a b "},                       // C1: NEL, APC
        {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},                // U+00A0, U+00E9 kept
        {"x\xE2\x80\xAEy\xE2\x81\xA6z", "x y z"},                // RLO, LRI
        {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\x8F\xD8\x9C", "    "}, // LS, PS, RLM, ALM
        {"\xE2\x80\x94\xE2\x81\xA0", "\xE2\x80\x94\xE2\x81\xA0"},// em dash, word joiner kept
        {"\xE4\xB8\xAD\xE6\x96", "\xE4\xB8\xAD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("a\0b", 3), "a b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::plain_display_text(in), out) << in;
}

TEST(TextUtil, Numbers) {
    size_t pos = 0;
    EXPECT_EQ(textutil::parseU64("  \t42 7", pos), 42u);
    EXPECT_EQ(textutil::parseU64("  \t42 7", pos), 7u);
    EXPECT_FALSE(textutil::parseU64("  \t42 7", pos).has_value());
    pos = 0;
    EXPECT_EQ(textutil::parseU64("99999999999999999999999", pos), UINT64_MAX);
    pos = 0;
    EXPECT_FALSE(textutil::parseU64("x1", pos).has_value());
    pos = 0;
    EXPECT_EQ(textutil::parseI64("\n-2000", pos), -2000);
    EXPECT_EQ(textutil::saturatingSub(3, 5), 0u);
    EXPECT_EQ(textutil::firstWord("  up\n"), "up");
    EXPECT_EQ(textutil::firstLine("a b\nc"), "a b");
}

TEST(FileUtil, UnderRoot) {
    EXPECT_EQ(fileutil::underRoot("/", "/proc/stat"), "/proc/stat");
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
    unlink(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(fileutil::writeFileAtomic(path, "three"));
    EXPECT_EQ(testutil::readFile(victim), "precious");
    EXPECT_EQ(testutil::readFile(path), "three");

    EXPECT_FALSE(fileutil::writeFileAtomic(dir.path() + "/missing/file", "x"));
    std::string buf = "stale";
    EXPECT_FALSE(fileutil::readFile(dir.path() + "/missing/file", buf));
    EXPECT_TRUE(buf.empty());
}
