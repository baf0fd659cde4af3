/*
 * Checks how settings are read from, kept in and written back to settings.conf, and how the
 * autostart desktop entry follows its flag. A typical test points XDG_CONFIG_HOME at a temporary
 * directory, puts a file there, constructs a Settings and compares its getters or the text on disk
 * with exact expected values. The file is read at construction and saved by the setters, so the
 * environment must be in place before Settings is built, and a second Settings built later shows
 * what really reached the disk. Cases that change process-wide limits or might block run in a
 * forked child that reports through its exit status.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "platform/file_util.h"
#include "platform/private_dir.h"
#include "test_util.h"

using testutil::ScopedEnv;
using testutil::TempDir;
using T = MenuBarItemType;

namespace {

// Gives a test its own configuration directory. The order of the members matters: xdg is
// initialised from dir.path(), so dir has to be declared first, and it is destroyed last.
struct SettingsDir {
    TempDir dir;
    ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().c_str()};
    // Only builds the path. Nothing is created until write() or a saving setter runs, which lets a
    // test check that no file appeared.
    std::string file() const { return dir.path() + "/Trevanto/settings.conf"; }
    void write(const std::string& text) const { testutil::writeFile(file(), text); }
};

// Flattens the items into pairs, so that one comparison covers the order, the flags and the number
// of entries together.
std::vector<std::pair<T, bool>> itemList(const Settings& s) {
    std::vector<std::pair<T, bool>> out;
    for (const auto& it : s.items()) out.emplace_back(it.type, it.enabled);
    return out;
}

// The seven first kinds on, the disk reading (added later) off.
const std::vector<std::pair<T, bool>> kDefaultItems = {
    {T::CpuPercent, true},   {T::CpuBars, true},    {T::Temperature, true}, {T::GpuPercent, true},
    {T::NetworkSpeed, true}, {T::MemoryFree, true}, {T::SwapUsed, true},    {T::DiskSpeed, false},
};

// The exact text for untouched defaults. An empty language, GPU or network and the automatic panel
// style have no line at all, while the [colors] header is there even with nothing below it.
const char* kDefaultFile =
    "[general]\nuseIcons=false\nautostart=false\ntheme=auto\n\n[items]\n"
    "cpuPercent=true\ncpuBars=true\ntemperature=true\ngpuPercent=true\nnetworkSpeed=true\n"
    "memoryFree=true\nswapUsed=true\ndiskSpeed=false\n\n[colors]\n";

}  // namespace

// Compares both the getters and the serialized text, so that a changed default shows up even where
// only one of the two was edited.
TEST(Settings, NoFileGivesDefaultsAndWritesNothing) {
    SettingsDir d;
    Settings s;
    EXPECT_EQ(itemList(s), kDefaultItems);
    EXPECT_EQ(s.theme(), "auto");
    EXPECT_EQ(s.language(), "");
    EXPECT_FALSE(s.autostart());
    EXPECT_FALSE(testutil::exists(d.file()));
    EXPECT_EQ(s.serialize(), kDefaultFile);
}

// Walks down the fallback chain: XDG_CONFIG_HOME, then .config in HOME, then XDG_RUNTIME_DIR, then
// the user's temporary directory. Overrides in inner blocks end with the block; those outside
// stay, so each later step runs with the earlier sources switched off.
TEST(Settings, ConfigDirFallbacks) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
        EXPECT_EQ(Settings::configDir(), "/x/conf/Trevanto");
    }
    // Empty rather than unset: an empty value has to count as missing, or the directory would
    // become "/Trevanto".
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    {
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(Settings::configDir(), "/home/u/.config/Trevanto");
    }
    // Never the shared /tmp/Trevanto, where another user could choose our
    // settings: the user's private directory.
    ScopedEnv home("HOME", nullptr);
    {
        TempDir run;
        ScopedEnv rt("XDG_RUNTIME_DIR", run.path().c_str());
        EXPECT_EQ(Settings::configDir(), run.path() + "/Trevanto");
    }
    // With all three variables out of the way, only the path computed by fileutil is left.
    ScopedEnv rt("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(Settings::configDir(), fileutil::userTmpDirPath() + "/Trevanto");
}

// Kinds the file names come first, in file order; kinds it leaves out are appended in default
// order with their default flags, so DiskSpeed arrives switched off. Naming only cpuBars thus puts
// CpuBars first, followed by CpuPercent, Temperature and the rest. Entries are not merged: diskIo
// becomes one CpuPercent entry and the cpuPercent line a second, which makes nine entries in that
// case.
TEST(Settings, ItemsSectionRules) {
    struct Case {
        const char* file;
        std::vector<std::pair<T, bool>> items;
    };
    const Case cases[] = {
        // Named kinds keep their order and flags; the rest follow, enabled.
        {"[items]\nswapUsed=false\ncpuPercent=true\n",
         {{T::SwapUsed, false},
          {T::CpuPercent, true},
          {T::CpuBars, true},
          {T::Temperature, true},
          {T::GpuPercent, true},
          {T::NetworkSpeed, true},
          {T::MemoryFree, true},
          {T::DiskSpeed, false}}},
        {"[general]\ntheme=dark\n", kDefaultItems},
        // Only exactly "true" is true.
        {"[items]\ncpuBars=yes\n",
         {{T::CpuBars, false},
          {T::CpuPercent, true},
          {T::Temperature, true},
          {T::GpuPercent, true},
          {T::NetworkSpeed, true},
          {T::MemoryFree, true},
          {T::SwapUsed, true},
          {T::DiskSpeed, false}}},
        // An unknown name adds a further CPU % entry.
        {"[items]\ndiskIo=true\ncpuPercent=false\n",
         {{T::CpuPercent, true},
          {T::CpuPercent, false},
          {T::CpuBars, true},
          {T::Temperature, true},
          {T::GpuPercent, true},
          {T::NetworkSpeed, true},
          {T::MemoryFree, true},
          {T::SwapUsed, true},
          {T::DiskSpeed, false}}},
        // Carriage returns stay part of the value: every flag reads false.
        {"[items]\r\ncpuPercent=true\r\nswapUsed=true\r\n",
         {{T::CpuPercent, false},
          {T::SwapUsed, false},
          {T::CpuBars, true},
          {T::Temperature, true},
          {T::GpuPercent, true},
          {T::NetworkSpeed, true},
          {T::MemoryFree, true},
          {T::DiskSpeed, false}}},
        // Lines before the first header and in other sections are ignored.
        {"cpuPercent=false\n[other]\ncpuPercent=false\n[items]\nmemoryFree=false",
         {{T::MemoryFree, false},
          {T::CpuPercent, true},
          {T::CpuBars, true},
          {T::Temperature, true},
          {T::GpuPercent, true},
          {T::NetworkSpeed, true},
          {T::SwapUsed, true},
          {T::DiskSpeed, false}}},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so no file from the case before can be read.
        SettingsDir d;
        d.write(c.file);
        Settings s;
        EXPECT_EQ(itemList(s), c.items) << c.file;
    }
}

// A file written before the disk reading existed reads as it did, with the
// new reading appended, off; once named, its own flag and place hold.
TEST(Settings, OlderFileGetsTheDiskReadingAppendedOff) {
    // Names all seven older kinds in an unusual order with two of them off, so that a reset to the
    // default order or flags would show. Only diskSpeed is missing.
    const char* older =
        "[general]\nuseIcons=false\nautostart=false\ntheme=dark\n\n[items]\n"
        "swapUsed=true\ncpuPercent=false\ncpuBars=true\ntemperature=true\ngpuPercent=true\nnetworkSpeed=false\n"
        "memoryFree=true\n\n[colors]\nnetworkSpeed=#112233\n";
    SettingsDir d;
    d.write(older);
    Settings s;
    EXPECT_EQ(itemList(s), (std::vector<std::pair<T, bool>>{{T::SwapUsed, true},
                                                            {T::CpuPercent, false},
                                                            {T::CpuBars, true},
                                                            {T::Temperature, true},
                                                            {T::GpuPercent, true},
                                                            {T::NetworkSpeed, false},
                                                            {T::MemoryFree, true},
                                                            {T::DiskSpeed, false}}));
    EXPECT_EQ(s.theme(), "dark");
    EXPECT_EQ(s.hexColor(T::NetworkSpeed), "#112233");
    // No colour is stored for this kind, so its built-in one is returned.
    EXPECT_EQ(s.hexColor(T::DiskSpeed), "#A0D040");
    EXPECT_EQ(testutil::readFile(d.file()), older) << "reading writes nothing";
    // The enabled items keep the order of the full list; CpuPercent, NetworkSpeed and the appended
    // DiskSpeed drop out.
    EXPECT_EQ(s.enabledItems(),
              (std::vector<T>{T::SwapUsed, T::CpuBars, T::Temperature, T::GpuPercent, T::MemoryFree}));

    // Index 7 is the appended DiskSpeed, the last of eight. Both calls save, so the next Settings
    // reads a file that names diskSpeed first; a size of 8 shows that it was not appended a second
    // time.
    s.setEnabled(7, true);
    s.moveItem(7, 0);
    Settings again;
    EXPECT_EQ(again.items().front().type, T::DiskSpeed);
    EXPECT_TRUE(again.items().front().enabled);
    EXPECT_EQ(again.items().size(), 8u);
    EXPECT_EQ(itemTypeToString(T::DiskSpeed), "diskSpeed");
    EXPECT_EQ(stringToItemType("diskSpeed"), T::DiskSpeed);
}

// A line is split at its first "=", with no trimming on either side, so "language=a=b" gives
// "a=b". A theme other than the known words falls back to "auto", even when an earlier line held a
// valid one: light followed by Dark gives auto, not light. The language is taken as it stands, and
// autostart is on only for exactly "true".
TEST(Settings, GeneralSectionRules) {
    struct Case {
        const char* file;
        const char* theme;
        const char* language;
        bool autostart;
    };
    const Case cases[] = {
        {"[general]\ntheme=dark\nlanguage=de\nautostart=true\n", "dark", "de", true},
        {"[general]\ntheme=light\ntheme=Dark\n", "auto", "", false},       // last value wins, case matters
        {"[general]\ntheme=dark \n", "auto", "", false},                   // trailing blank kept
        {"[general]\ntheme = dark\n", "auto", "", false},                  // key "theme "
        {"[general]\n#theme=dark\n", "auto", "", false},                   // comment
        {"[general]\n #theme=dark\nautostart=True\n", "auto", "", false},  // ordinary unknown key
        {"[general]\r\ntheme=dark\r\nautostart=true\r\n", "auto", "", false},
        {"[general] trailing text\nlanguage=a=b\n", "auto", "a=b", false},
        {"[general\ntheme=dark\n", "dark", "", false},  // without "]" the rest names the section
    };
    for (const auto& c : cases) {
        SettingsDir d;
        d.write(c.file);
        Settings s;
        EXPECT_EQ(s.theme(), c.theme) << c.file;
        EXPECT_EQ(s.language(), c.language) << c.file;
        EXPECT_EQ(s.autostart(), c.autostart) << c.file;
    }
}

// Stored colours win over the built-in ones, and a key that names no item must survive a save made
// for another colour.
TEST(Settings, ColorsLookupAndUnknownKeysKept) {
    SettingsDir d;
    d.write("[colors]\ncpuBars=#00FF00\nfoo=bar\nmemoryFree=#123456\n");
    Settings s;
    EXPECT_EQ(s.hexColor(T::CpuBars), "#00FF00");
    EXPECT_EQ(s.hexColor(T::MemoryFree), "#123456");
    EXPECT_EQ(s.hexColor(T::SwapUsed), "#FF6070");
    // Neither kind has a stored colour here, so this compares their built-in colours, which are
    // the same.
    EXPECT_EQ(s.hexColor(T::CpuPercent), s.hexColor(T::GpuPercent));
    s.setColor(T::SwapUsed, "#ABCDEF");
    std::string text = testutil::readFile(d.file());
    // The newlines around the text make it match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("\nfoo=bar\n"), std::string::npos);
    EXPECT_NE(text.find("\nswapUsed=#ABCDEF\n"), std::string::npos);

    // Points XDG_CONFIG_HOME at a second, empty directory, so the Settings below finds no file and
    // returns the built-in white instead of the green stored above.
    SettingsDir none;
    EXPECT_EQ(Settings().hexColor(T::CpuBars), "#FFFFFF");
}

TEST(Settings, SaveLoadRoundTripAndLayout) {
    SettingsDir d;
    {
        Settings s;
        s.setLanguage("de");
        s.setTheme("dark");
        s.setSelectedGPU("AMD Radeon 890M");
        s.setSelectedNetwork("wlan0");
        // The target index counts after the item is taken out: moving 0 to 6 puts cpuPercent
        // behind swapUsed and before diskSpeed. Index 2 in the new order cpuBars, temperature,
        // gpuPercent is then gpuPercent, the one switched off below.
        s.moveItem(0, 6);
        s.setEnabled(2, false);
    }
    EXPECT_EQ(testutil::readFile(d.file()),
              "[general]\nuseIcons=false\nautostart=false\nlanguage=de\ntheme=dark\n"
              "selectedGPU=AMD Radeon 890M\nselectedNetwork=wlan0\n\n[items]\n"
              "cpuBars=true\ntemperature=true\ngpuPercent=false\nnetworkSpeed=true\nmemoryFree=true\n"
              "swapUsed=true\ncpuPercent=true\ndiskSpeed=false\n\n[colors]\n");
    Settings again;
    EXPECT_EQ(again.language(), "de");
    EXPECT_EQ(again.theme(), "dark");
    EXPECT_EQ(again.selectedGPU(), "AMD Radeon 890M");
    EXPECT_EQ(again.selectedNetwork(), "wlan0");
    // Loading and serializing again gives the same bytes, so repeated saves do not make the file
    // drift.
    EXPECT_EQ(again.serialize(), testutil::readFile(d.file()));
}

// With eight items the valid indices are 0 to 7. A move onto the same place or an index outside
// that range has to be a complete no-op: no callback and no file.
TEST(Settings, MoveAndEnableBoundsAndCallbacks) {
    SettingsDir d;
    Settings s;
    std::vector<std::string> calls;
    s.on_change = [&] { calls.push_back("change"); };
    s.on_theme_change = [&] { calls.push_back("theme"); };

    // The first element spells out std::pair so that the list's type can be deduced; the bare
    // braces after it convert to that type.
    for (auto [from, to] : {std::pair{0, 0}, {-1, 2}, {0, 8}, {8, 0}}) s.moveItem(from, to);
    s.setEnabled(-1, false);
    s.setEnabled(8, false);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(testutil::exists(d.file()));

    // Takes SwapUsed from index 6 to the front and pushes CpuPercent to index 1. The move reports
    // one change; setTheme below reports a change first and the theme second, and that order is
    // part of the check.
    s.moveItem(6, 0);
    EXPECT_EQ(s.items()[0].type, T::SwapUsed);
    EXPECT_EQ(s.items()[1].type, T::CpuPercent);
    s.setTheme("light");
    EXPECT_EQ(calls, (std::vector<std::string>{"change", "change", "theme"}));
}

// A save that cannot be written (here: the file size limit makes every write
// fail) keeps the old file byte for byte, and still reports the change.
TEST(Settings, FailedSaveKeepsOldFile) {
    SettingsDir d;
    // The extra line makes the file differ from the default text, so a rewrite with plain defaults
    // would not pass for an untouched file.
    d.write(std::string(kDefaultFile) + "# hand-written comment\n");
    const std::string before = testutil::readFile(d.file());

    // The size limit and the signal setting belong to the whole process, and an unprivileged
    // process cannot raise a lowered hard limit again. A child takes them on, so the tests that
    // follow can still write files.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error, which
        // is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        // No file may grow past 10 bytes, far less than the settings text needs.
        struct rlimit lim = {10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        Settings s;
        bool fired = false;
        s.on_change = [&] { fired = true; };
        s.setTheme("dark");
        // _exit leaves without returning into gtest and without destroying d, whose directory the
        // parent still reads. Status 3 means that on_change did not run.
        _exit(fired ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testutil::readFile(d.file()), before);
    // No temporary file is left beside it.
    EXPECT_EQ(std::system(("test $(ls -A '" + d.dir.path() + "/Trevanto' | wc -l) -eq 1").c_str()), 0);
}

// Each pair holds a path and its Exec value. A percent sign is doubled because it introduces field
// codes, and this alone needs no quotes. A blank, quote, dollar sign, backtick or backslash brings
// quotes. Inside them escaping happens twice, once for the quoting and once for the desktop file's
// string format: a double quote ends up behind two backslashes, and a single backslash becomes
// four.
TEST(Autostart, ExecQuoting) {
    const std::pair<const char*, const char*> cases[] = {
        {"Trevanto", "Trevanto"},
        {"/opt/trevanto/bin/Trevanto", "/opt/trevanto/bin/Trevanto"},
        {"/home/u/My Apps/Trevanto", "\"/home/u/My Apps/Trevanto\""},
        {"/x/50%/T", "/x/50%%/T"},
        {"/x/a\"b", "\"/x/a\\\\\"b\""},
        {"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
    };
    for (const auto& [cmd, exec] : cases) EXPECT_EQ(autostartExecValue(cmd), exec) << cmd;
}

TEST(Autostart, WritesAndRemovesEntry) {
    TempDir home;
    SettingsDir d;
    ScopedEnv h("HOME", home.path().c_str());
    // No Trevanto can be found in this PATH, so the command comes from APPIMAGE; its blank then
    // shows up as quotes in the Exec line.
    ScopedEnv path("PATH", "/nonexistent");
    ScopedEnv appimage("APPIMAGE", "/home/u/My Apps/Trevanto.AppImage");
    // The entry is expected below HOME, although XDG_CONFIG_HOME points to another directory in
    // this test.
    const std::string file = home.path() + "/.config/autostart/Trevanto.desktop";

    Settings s;
    s.setAutostart(true);
    // Switching on twice must leave one complete entry, not an appended or damaged one.
    s.setAutostart(true);
    EXPECT_EQ(testutil::readFile(file),
              "[Desktop Entry]\nType=Application\nName=Trevanto\n"
              "Exec=\"/home/u/My Apps/Trevanto.AppImage\"\n"
              "Hidden=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(s.autostart());

    s.setAutostart(false);
    EXPECT_FALSE(testutil::exists(file));
    s.setAutostart(false);  // already gone: nothing happens
    EXPECT_FALSE(s.autostart());
}

// Covers the sources of the command: the bare name when PATH has the program, otherwise the
// AppImage's path, otherwise the path of the running executable, here the test binary itself.
TEST(Autostart, CommandChoice) {
    TempDir bin;
    testutil::writeFile(bin.path() + "/Trevanto", "#!/bin/sh\n");
    // A PATH search looks for executables, so the script gets its execute bits.
    chmod((bin.path() + "/Trevanto").c_str(), 0755);
    {
        ScopedEnv path("PATH", bin.path().c_str());
        EXPECT_EQ(autostartCommand(), "Trevanto");
    }
    ScopedEnv path("PATH", "/nonexistent");
    {
        ScopedEnv appimage("APPIMAGE", "/home/u/Apps/Trevanto.AppImage");
        EXPECT_EQ(autostartCommand(), "/home/u/Apps/Trevanto.AppImage");
    }
    ScopedEnv appimage("APPIMAGE", nullptr);
    // readlink does not terminate its result. The zeroed buffer and the byte held back from the
    // size do that.
    char exe[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(autostartCommand(), exe);
}

// Without HOME there is no place for the desktop entry, yet the flag must still change and be
// saved, since the settings directory comes from XDG_CONFIG_HOME.
TEST(Autostart, WithoutHomeOnlyTheFlagChanges) {
    SettingsDir d;
    ScopedEnv home("HOME", nullptr);
    Settings s;
    s.setAutostart(true);
    EXPECT_TRUE(s.autostart());
    EXPECT_NE(testutil::readFile(d.file()).find("autostart=true\n"), std::string::npos);
}

// A settings file kept elsewhere through a link (a dotfile repository) stays
// a link: the save replaces the target, in the target's directory.
TEST(SettingsFile, SaveGoesThroughALink) {
    SettingsDir d;
    TempDir repo;
    const std::string target = repo.path() + "/trevanto/settings.conf";
    testutil::writeFile(target, "[general]\ntheme=dark\n");
    // The directory that will hold the link must exist before symlink is called. Only the target
    // is written as a file.
    std::filesystem::create_directories(d.dir.path() + "/Trevanto");
    // A relative link, as dotfile managers often make them.
    ASSERT_EQ(::symlink((repo.path() + "/trevanto/../trevanto/settings.conf").c_str(), d.file().c_str()), 0);

    Settings s;
    EXPECT_EQ(s.theme(), "dark");
    s.setTheme("light");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file whether or
    // not the link had survived.
    ASSERT_EQ(::lstat(d.file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(testutil::readFile(target).find("theme=light\n"), std::string::npos);
    // Nothing of the save is left in either directory.
    EXPECT_EQ(fileutil::listDir(d.dir.path() + "/Trevanto").size(), 1u);
    EXPECT_EQ(fileutil::listDir(repo.path() + "/trevanto").size(), 1u);
}

// A FIFO in place of the file must not hang the start; it counts as no file.
TEST(SettingsFile, FifoIsNotRead) {
    SettingsDir d;
    std::filesystem::create_directories(d.dir.path() + "/Trevanto");
    ASSERT_EQ(::mkfifo(d.file().c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Opening a FIFO for reading blocks while nobody writes to it. If that happens, the alarm
        // ends the child by signal after five seconds, and the parent sees no normal exit instead
        // of hanging too.
        alarm(5);
        Settings s;
        _exit(s.theme() == "auto" && s.items().size() == 8 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A save killed between writing and renaming leaves its temporary file;
// the next start removes those of processes that are gone, and only those.
TEST(SettingsFile, StaleTemporaryFilesAreRemovedAtLoad) {
    SettingsDir d;
    d.write("[general]\ntheme=dark\n");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child stays as a zombie and keeps its pid, so it would not
    // yet count as gone.
    waitpid(gone, nullptr, 0);
    const std::string dir = d.dir.path() + "/Trevanto/";
    // The pid of the saving process is part of the name, which is how a later start can tell an
    // abandoned file from one in use.
    const std::string stale = "settings.conf.tmp-" + std::to_string(gone) + "-0";
    const std::string live = "settings.conf.tmp-1-0";  // pid 1 always runs
    // Near misses that must stay: the first has no pid after the prefix, the second has the dead
    // pid but belongs to another file.
    const std::string other[] = {"settings.conf.tmp-notes", "other.conf.tmp-" + std::to_string(gone) + "-0"};
    for (const std::string& name : {stale, live, other[0], other[1]}) testutil::writeFile(dir + name, "x");

    Settings s;
    EXPECT_EQ(s.theme(), "dark");
    EXPECT_FALSE(testutil::exists(dir + stale));
    EXPECT_TRUE(testutil::exists(dir + live));
    for (const std::string& name : other) EXPECT_TRUE(testutil::exists(dir + name)) << name;
}

TEST(Settings, PanelStyleChoiceAndFileLine) {
    struct Case {
        const char* file;
        const char* style;
    };
    const Case cases[] = {
        {"", "auto"},                         // no file
        {"[general]\ntheme=dark\n", "auto"},  // written by an older build
        {"[general]\npanelStyle=tiles\n", "tiles"},
        {"[general]\npanelStyle=text\n", "text"},
        {"[general]\npanelStyle=image\n", "image"},
        {"[general]\npanelStyle=Tiles\n", "auto"},  // unknown value
        {"[general]\npanelStyle=tiles\r\n", "auto"},
        {"[items]\npanelStyle=tiles\n", "auto"},  // wrong section
    };
    for (const auto& c : cases) {
        SettingsDir d;
        // An empty text stands for no file at all, not for an empty file.
        if (*c.file) d.write(c.file);
        Settings s;
        EXPECT_EQ(s.panelStyle(), c.style) << c.file;
    }

    SettingsDir d;
    Settings s;
    // Uses the saving path: the line comes right after the theme and closes the [general] section,
    // and a new Settings reads it back.
    s.setPanelStyle("text");
    EXPECT_NE(testutil::readFile(d.file()).find("\ntheme=auto\npanelStyle=text\n\n[items]\n"), std::string::npos);
    EXPECT_EQ(Settings().panelStyle(), "text");
    // An unknown style is turned into "auto" when set, not only when loaded.
    s.setPanelStyle("bogus");
    EXPECT_EQ(s.panelStyle(), "auto");
    // The automatic choice is not written, so the file reads as before.
    EXPECT_EQ(testutil::readFile(d.file()).find("panelStyle"), std::string::npos);
}
