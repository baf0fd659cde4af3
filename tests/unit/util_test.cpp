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

TEST(TextUtil, DisplayTextBlanksControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"a)\nb", "a) b"},
        {"tab\there\r", "tab here "},
        {"del\x7F" "x", "del x"},
        {"c1\xC2\x85" "x\xC2\x9F", "c1 x "},                 // NEL and U+009F
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},                     // U+00A0 is no control
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls ps "},           // line and paragraph separators
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},                     // an ellipsis stays
        {"<b>&amp;</b>", "<b>&amp;</b>"},                     // markup is no business of this
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"\xC2", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(textutil::displayText(in), out) << in;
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
