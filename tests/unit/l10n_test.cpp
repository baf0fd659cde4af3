#include "config/l10n.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/i18n_data.h"
#include "fake_tools.h"
#include "measure/gpu_service.h"

namespace {

using i18n_data::KEY_COUNT;
using i18n_data::KEYS;
using i18n_data::LANG_COUNT;
using i18n_data::LANGS;

const std::set<std::string> RTL_CODES = {"ar", "fa", "he", "ur"};
const std::set<std::string> SANS_CODES = {"zh", "zh_TW", "ja", "ko", "ar", "fa", "ur", "he", "hi", "ne", "bn", "th"};

// Texts that may equal the English one because the language really uses the
// same word. "*" stands for every language.
struct SameAsEnglish {
    const char* key;
    std::set<std::string> langs;
};
const SameAsEnglish ALLOWED_SAME[] = {
    {"header.cpu", {"*"}},           // "CPU%"
    {"settings.device.gpu", {"*"}},  // "GPU:"
    {"no", {"ca", "es", "it"}},
    {"settings.launch.title", {"de"}},  // "Autostart"
    {"header.process", {"sv", "lv"}},   // "Process"
    {"help.network.title", {"tl"}},     // "Network", as Filipino desktops say
    {"settings.network", {"tl"}},
    {"settings.panelStyle.text", {"ca", "cs", "de", "ro", "sk", "sv"}},               // "Text"
    {"settings.panelStyle.image", {"fr"}},                                            // "Image"
    {"settings.disk", {"cs", "da", "hr", "id", "nb", "sk", "sl", "sv", "tl", "tr"}},  // "Disk"
    {"graph.minutes",
     {"ca", "cs", "da", "es", "fi", "fr", "hr", "it", "lv", "ms", "nb", "nl", "pl", "pt", "ro", "sk", "sl", "sv",
      "tl"}},                                             // "%d min"
    {"mem.total", {"ca", "es", "fr", "id", "pt", "ro"}},  // "Total"
    {"net.download", {"da", "it", "nl", "pt", "tl"}},     // "Download", the loanword
    {"net.upload", {"da", "it", "nl", "pt", "tl"}},
};

// Words that stay as they are in every language wherever the English text has them.
const char* const KEPT_WORDS[] = {"CPU", "GPU", "Snap", "MEM", "SWP", "↑", "↓"};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The printf conversions of a text in order; a '%' that starts none of them
// stands for itself and is listed as "%".
std::vector<std::string> placeholders(std::string_view s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 1 < s.size() && (s[i + 1] == 's' || s[i + 1] == 'd' || s[i + 1] == '%')) {
            out.emplace_back(s.substr(i, 2));
            ++i;
        } else {
            out.emplace_back("%");
        }
    }
    return out;
}

bool hasLeadingBlank(std::string_view s) { return !s.empty() && g_ascii_isspace(s.front()); }
bool hasTrailingBlank(std::string_view s) { return !s.empty() && g_ascii_isspace(s.back()); }

size_t indexOf(const std::string& code) {
    for (size_t i = 0; i < LANG_COUNT; ++i) {
        if (code == LANGS[i].code) return i;
    }
    return LANG_COUNT;
}

const char* const* englishValues() {
    size_t i = indexOf("en");
    return i < LANG_COUNT ? LANGS[i].values : nullptr;
}

struct RunResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs argv with the locale variables removed from the environment and then
// the given ones set.
RunResult run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& vars = {}) {
    gchar** envp = g_get_environ();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        envp = g_environ_unsetenv(envp, name);
    }
    for (const auto& [name, value] : vars) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    std::vector<gchar*> argv;
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);

    RunResult r;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
        r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        r.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
    }
    if (out) r.out = out;
    if (err) r.err += err;
    g_free(out);
    g_free(err);
    g_strfreev(envp);
    return r;
}

// A private directory under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        gchar* made = g_dir_make_tmp("l10n-test-XXXXXX", nullptr);
        if (made) path_ = made;
        g_free(made);
    }
    ~ScratchDir() {
        if (!path_.empty()) removeTree(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    static void removeTree(const std::string& path) {
        if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
            for (const gchar* n; (n = g_dir_read_name(dir));) {
                std::string child = path + "/" + n;
                if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
                    !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
                    removeTree(child);
                } else {
                    g_remove(child.c_str());
                }
            }
            g_dir_close(dir);
        }
        g_rmdir(path.c_str());
    }

    std::string path_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ---------------------------------------------------------------------------
// The catalogue tables

TEST(L10nCatalogue, KeysAreStrictlySortedByBytes) {
    ASSERT_EQ(KEY_COUNT, 111u);
    EXPECT_STREQ(KEYS[0], "about.disclaimer.text");
    EXPECT_STREQ(KEYS[KEY_COUNT - 1], "yes");
    for (size_t i = 1; i < KEY_COUNT; ++i) {
        EXPECT_LT(std::strcmp(KEYS[i - 1], KEYS[i]), 0) << KEYS[i - 1] << " before " << KEYS[i];
    }
}

TEST(L10nCatalogue, LanguagesAreSortedByCodeAndOnlyTheFourRtlOnesAreRtl) {
    ASSERT_NE(englishValues(), nullptr);
    for (size_t i = 1; i < LANG_COUNT; ++i) {
        EXPECT_LT(std::strcmp(LANGS[i - 1].code, LANGS[i].code), 0) << LANGS[i - 1].code << " before " << LANGS[i].code;
    }
    for (size_t i = 0; i < LANG_COUNT; ++i) {
        EXPECT_EQ(LANGS[i].rtl, RTL_CODES.count(LANGS[i].code) == 1) << LANGS[i].code;
        EXPECT_TRUE(LANGS[i].native_name && *LANGS[i].native_name) << LANGS[i].code;
    }
}

TEST(L10nCatalogue, HoldsAll44Languages) {
    ASSERT_EQ(LANG_COUNT, 44u) << "a language table is missing from src/config/i18n/";
    EXPECT_STREQ(LANGS[0].code, "ar");
    EXPECT_STREQ(LANGS[LANG_COUNT - 1].code, "zh_TW");
    std::set<std::string> rtl;
    for (const auto& lang : LANGS) {
        if (lang.rtl) rtl.insert(lang.code);
    }
    EXPECT_EQ(rtl, RTL_CODES);
}

// Texts readers of each language corrected: number agreement avoided with
// the colon form, "up" as connected rather than enabled, impersonal Polish.
TEST(L10nCatalogue, ReviewedTexts) {
    struct Case {
        const char* lang;
        const char* key;
        const char* text;
    } cases[] = {
        {"ro", "cores.suffix", "Nuclee: %d"},
        {"he", "cores.suffix", "\u05dc\u05d9\u05d1\u05d5\u05ea: %d"},
        {"ur", "cores.suffix", "\u06a9\u0648\u0631\u0632: %d"},
        {"ja", "network.interface.up", " (\u63a5\u7d9a\u4e2d)"},
        {"zh", "network.interface.up", "\uff08\u5df2\u8fde\u63a5\uff09"},
        {"zh_TW", "network.interface.up", "\uff08\u5df2\u9023\u7dda\uff09"},
        {"ms", "settings.launch.label", "Lancar semasa log masuk"},
        {"ur", "gpu.processes", "\u200fGPU \u06a9\u06cc \u0639\u0645\u0644 \u06a9\u0627\u0631\u06cc\u0627\u06ba"},
        {"ur", "settings.cpuBars", "\u200fCPU \u06a9\u06cc \u067e\u0679\u06cc\u0627\u06ba"},
        {"ur", "cpu.cores", "\u200fCPU \u06a9\u06d2 \u06a9\u0648\u0631\u0632 (%d)"},
        // The panel as each language's desktop names it.
        {"de", "settings.panelStyle.label", "Leistenstil:"},
        {"fr", "settings.panelStyle.label", "Style du tableau de bord :"},
        {"ca", "settings.panelStyle.label", "Estil del tauler:"},
        {"th", "settings.panelStyle.label", "\u0e23\u0e39\u0e1b\u0e41\u0e1a\u0e1a\u0e1e\u0e32\u0e40\u0e19\u0e25:"},
        {"zh_TW", "settings.panelStyle.tiles", "\u5716\u584a"},
        {"tr", "settings.panelStyle.tiles", "Kutucuklar"},
        // Memory spelled out as the other pages say it.
        {"da", "header.mem", "Hukommelse"},
        {"ms", "header.mem", "Memori"},
        {"ar", "quit", "\u062e\u0631\u0648\u062c"},
        {"de", "kill", "Sofort beenden"},
        {"de", "confirm.kill", "%s sofort beenden?"},
    };
    for (const Case& c : cases) {
        size_t li = indexOf(c.lang);
        ASSERT_LT(li, LANG_COUNT) << c.lang;
        size_t k = std::lower_bound(std::begin(KEYS), std::end(KEYS), std::string(c.key)) - std::begin(KEYS);
        ASSERT_LT(k, KEY_COUNT);
        EXPECT_STREQ(LANGS[li].values[k], c.text) << c.lang << " " << c.key;
    }
    struct Part {
        const char* lang;
        const char* key;
        const char* has;
    } parts[] = {
        {"pl", "about.disclaimer.text", "Korzystanie z niego odbywa si\u0119 na w\u0142asne ryzyko"},
        {"nl", "help.processes.text", "het meest actieve eerst"},
        {"ro", "help.processes.text", "\u00eencep\u00e2nd cu cel mai solicitant"},
        {"tl", "help.sensors.text", "hindi maaaring tapusin ang mga proseso"},
        {"zh_TW", "help.gpu.text", "\u5448\u73fe\u986f\u793a\u5361\u7684\u5fd9\u788c\u7a0b\u5ea6"},
    };
    for (const Part& p : parts) {
        size_t li = indexOf(p.lang);
        size_t k = std::lower_bound(std::begin(KEYS), std::end(KEYS), std::string(p.key)) - std::begin(KEYS);
        ASSERT_LT(li, LANG_COUNT);
        ASSERT_LT(k, KEY_COUNT);
        EXPECT_NE(std::string(LANGS[li].values[k]).find(p.has), std::string::npos) << p.lang << " " << p.key;
    }
}

TEST(L10nCatalogue, EveryTextIsUsableAndKeepsTheEnglishPlaceholders) {
    const char* const* en = englishValues();
    ASSERT_NE(en, nullptr);
    for (const auto& lang : LANGS) {
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            const char* text = lang.values[k];
            const std::string where = std::string(lang.code) + " " + KEYS[k];
            ASSERT_NE(text, nullptr) << where;
            EXPECT_NE(*text, '\0') << where << ": empty";
            EXPECT_TRUE(g_utf8_validate(text, -1, nullptr)) << where << ": not valid UTF-8";
            for (const char* c = text; *c; ++c) {
                EXPECT_FALSE(static_cast<unsigned char>(*c) < 0x20 && *c != '\n') << where << ": control byte";
            }
            EXPECT_EQ(placeholders(text), placeholders(en[k])) << where << ": \"" << text << "\"";
            // A full-width parenthesis brings its own space instead of a blank.
            const bool own_space = std::string_view(text).rfind("\xEF\xBC\x88", 0) == 0;
            if (!own_space) {
                EXPECT_EQ(hasLeadingBlank(text), hasLeadingBlank(en[k])) << where << ": leading blank";
            } else {
                EXPECT_FALSE(hasLeadingBlank(text)) << where << ": blank before a full-width parenthesis";
            }
            EXPECT_EQ(hasTrailingBlank(text), hasTrailingBlank(en[k])) << where << ": trailing blank";
        }
    }
}

TEST(L10nCatalogue, ProductWordsAndArrowsAreKept) {
    const char* const* en = englishValues();
    ASSERT_NE(en, nullptr);
    for (const auto& lang : LANGS) {
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            for (const char* word : KEPT_WORDS) {
                if (!std::strstr(en[k], word)) continue;
                EXPECT_NE(std::strstr(lang.values[k], word), nullptr)
                    << lang.code << " " << KEYS[k] << " lost \"" << word << "\": " << lang.values[k];
            }
        }
    }
}

TEST(L10nCatalogue, HelpNamesTheProcessPagesByTheirTitles) {
    const auto key = [](const char* name) {
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            if (std::strcmp(KEYS[k], name) == 0) return k;
        }
        return KEY_COUNT;
    };
    const size_t help = key("help.processes.text");
    const size_t all = key("tab.all.short");
    const size_t mine = key("tab.my.short");
    ASSERT_LT(help, KEY_COUNT);
    ASSERT_LT(all, KEY_COUNT);
    ASSERT_LT(mine, KEY_COUNT);
    for (const auto& lang : LANGS) {
        EXPECT_NE(std::strstr(lang.values[help], lang.values[all]), nullptr) << lang.code;
        EXPECT_NE(std::strstr(lang.values[help], lang.values[mine]), nullptr) << lang.code;
    }
}

TEST(L10nCatalogue, NoTextIsLeftInEnglishUnlessTheLanguageUsesTheSameWord) {
    const char* const* en = englishValues();
    ASSERT_NE(en, nullptr);
    for (const auto& lang : LANGS) {
        if (std::strcmp(lang.code, "en") == 0) continue;
        for (size_t k = 0; k < KEY_COUNT; ++k) {
            if (std::strcmp(lang.values[k], en[k]) != 0) continue;
            bool allowed = false;
            for (const auto& a : ALLOWED_SAME) {
                if (std::strcmp(a.key, KEYS[k]) == 0 && (a.langs.count("*") || a.langs.count(lang.code))) {
                    allowed = true;
                }
            }
            EXPECT_TRUE(allowed) << lang.code << " " << KEYS[k] << " is still English: " << en[k];
        }
    }
}

// ---------------------------------------------------------------------------
// The generator of the tables

class L10nGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = env("TREVANTO_SOURCE_DIR");
        ASSERT_FALSE(source_.empty()) << "TREVANTO_SOURCE_DIR is not set";
        script_ = source_ + "/scripts/gen_i18n.py";
    }

    RunResult generate(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"python3", script_};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    std::string source_;
    std::string script_;
};

TEST_F(L10nGenerator, CommittedFilesMatchTheTables) {
    RunResult r = generate({"--check", "--strict"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Copies the tables into a scratch directory, breaks one, and expects the
// generator to refuse it (status 2) without writing anything.
TEST_F(L10nGenerator, RejectsBrokenTables) {
    struct Case {
        const char* what;
        const char* table;
        std::function<std::string(std::string)> breakIt;
    };
    const auto replace = [](std::string from, std::string to) {
        return [from, to](std::string s) {
            size_t at = s.find(from);
            if (at == std::string::npos) return std::string("(pattern not found)");
            return s.replace(at, from.size(), to);
        };
    };
    const auto dropLine = [](std::string key) {
        return [key](std::string s) {
            size_t at = s.find("\n" + key + "\t");
            if (at == std::string::npos) return std::string("(key not found)");
            size_t end = s.find('\n', at + 1);
            return s.erase(at, end - at);
        };
    };
    const Case cases[] = {
        {"placeholders swapped", "de.tsv", replace("cores.label\t%s-Kerne (%d)", "cores.label\t%d-Kerne (%s)")},
        {"placeholder dropped", "de.tsv", replace("cpu.cores\tCPU-Kerne (%d)", "cpu.cores\tCPU-Kerne")},
        {"stray percent sign", "de.tsv", replace("cpu.unknown\tUnbekannte CPU", "cpu.unknown\t100% unbekannt")},
        {"key missing", "de.tsv", dropLine("kill")},
        {"empty text", "de.tsv", replace("\nyes\tJa\n", "\nyes\t\n")},
        {"leading blank lost", "de.tsv", replace("network.interface.up\t (aktiv)", "network.interface.up\t(aktiv)")},
        {"invalid UTF-8", "de.tsv", replace("Gerät", "Ger\xE4t")},
        {"no final newline", "de.tsv", [](std::string s) { return s.substr(0, s.size() - 1); }},
        {"carriage returns", "de.tsv", replace("\nyes\tJa\n", "\nyes\tJa\r\n")},
        {"English keys unsorted", "en.tsv", replace("\nyes\t", "\naaa\t")},
        {"languages unsorted", "languages.tsv", replace("\nar\t", "\nzz\t")},
    };

    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string tables = scratch.path() + "/i18n";
    const std::string out = scratch.path() + "/out";
    ASSERT_EQ(g_mkdir(tables.c_str(), 0700), 0);
    ASSERT_EQ(g_mkdir(out.c_str(), 0700), 0);

    std::vector<std::string> names;
    GDir* src = g_dir_open((source_ + "/src/config/i18n").c_str(), 0, nullptr);
    ASSERT_NE(src, nullptr);
    for (const gchar* n; (n = g_dir_read_name(src));) names.push_back(n);
    g_dir_close(src);
    const auto copyAll = [&] {
        for (const auto& n : names) {
            gchar* text = nullptr;
            gsize len = 0;
            ASSERT_TRUE(g_file_get_contents((source_ + "/src/config/i18n/" + n).c_str(), &text, &len, nullptr));
            ASSERT_TRUE(g_file_set_contents((tables + "/" + n).c_str(), text, len, nullptr));
            g_free(text);
        }
    };

    // The untouched copy goes through, so each failure below is the break's.
    copyAll();
    RunResult intact = generate({"--i18n-dir", tables, "--out-dir", out});
    ASSERT_EQ(intact.exit_status, 0) << intact.err;
    for (const char* file : {"i18n_data.h", "i18n_data.cpp"}) g_remove((out + "/" + file).c_str());

    for (const auto& c : cases) {
        copyAll();
        const std::string path = tables + "/" + c.table;
        gchar* text = nullptr;
        ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
        std::string broken = c.breakIt(text);
        g_free(text);
        ASSERT_EQ(broken.find("(pattern not found)"), std::string::npos) << c.what;
        ASSERT_EQ(broken.find("(key not found)"), std::string::npos) << c.what;
        ASSERT_TRUE(g_file_set_contents(path.c_str(), broken.data(), broken.size(), nullptr));

        RunResult r = generate({"--i18n-dir", tables, "--out-dir", out});
        EXPECT_EQ(r.exit_status, 2) << c.what << ": " << r.err;
        EXPECT_FALSE(g_file_test((out + "/i18n_data.cpp").c_str(), G_FILE_TEST_EXISTS)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Lookup and formatting in the running process

class L10nLookup : public ::testing::Test {
protected:
    void SetUp() override { L10n::setLanguage("en"); }
    void TearDown() override { L10n::setLanguage("en"); }
};

TEST_F(L10nLookup, FormsFillTheEnglishPlaceholders) {
    EXPECT_EQ(L10n::tr("tab.help"), "Help");
    EXPECT_EQ(L10n::tr("network.interface.up"), " (up)");
    EXPECT_EQ(L10n::tr("about.oss.notice"),
              "Uses GTK3 and libdbusmenu (LGPL, dynamically linked).\n"
              "Icons: GNOME Adwaita (LGPL-3.0 / CC-BY-SA-3.0).");
    EXPECT_EQ(L10n::tr("cpu.cores", 8), "CPU Cores (8)");
    EXPECT_EQ(L10n::tr("cores.suffix", -3), "-3 Cores");
    EXPECT_EQ(L10n::tr("confirm.kill", "firefox-esr"), "Kill firefox-esr?");
    EXPECT_EQ(L10n::tr("confirm.terminate", "50% done"), "Terminate 50% done?");
    EXPECT_EQ(L10n::tr("cores.label", "Performance", 8), "Performance Cores (8)");
    EXPECT_EQ(L10n::tr("confirm.kill", static_cast<const char*>(nullptr)), "Kill ?");
}

// Arguments that do not fit the text's placeholders give a plain text with
// each argument as what it is, never a string read from a number or a
// number read from a pointer.
TEST_F(L10nLookup, MismatchedArgumentsFormatSafely) {
    EXPECT_EQ(L10n::tr("confirm.kill", 5), "Kill 5?");
    EXPECT_EQ(L10n::tr("cpu.cores", "eight"), "CPU Cores (eight)");
    EXPECT_EQ(L10n::tr("cores.label", 8), "8 Cores ()");
    EXPECT_EQ(L10n::tr("quit", "extra", 3), L10n::tr("quit"));
    EXPECT_EQ(L10n::tr("header.cpu", 1), "CPU%");
}

TEST_F(L10nLookup, MissingKeyComesBackUnchangedFromEveryForm) {
    const std::string keys[] = {
        "no.such.key",
        "",
        "a",
        "zzzz",
        "tab",
        "yes.",
        "Yes",
        "missing %s %d %n",
        std::string("yes\0x", 5),  // a known key followed by a NUL
    };
    for (const auto& key : keys) {
        EXPECT_EQ(L10n::tr(key), key);
        EXPECT_EQ(L10n::tr(key, "arg"), key);
        EXPECT_EQ(L10n::tr(key, 42), key);
        EXPECT_EQ(L10n::tr(key, "arg", 42), key);
    }
}

TEST_F(L10nLookup, EveryKeyIsFoundInEveryLanguage) {
    for (const auto& lang : L10n::available()) {
        L10n::setLanguage(lang.code);
        ASSERT_EQ(L10n::currentLanguage(), lang.code);
        size_t li = indexOf(lang.code);
        ASSERT_LT(li, LANG_COUNT);
        for (size_t k = 0; k < KEY_COUNT; ++k) EXPECT_EQ(L10n::tr(KEYS[k]), LANGS[li].values[k]) << lang.code;
    }
}

TEST_F(L10nLookup, FormattedTextIsCutAt511Bytes) {
    std::string longName(600, 'x');
    std::string cut = L10n::tr("confirm.kill", longName.c_str());
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut, "Kill " + std::string(506, 'x'));

    // "Kill a" leaves 505 bytes, which ends halfway through the 253rd "é":
    // the half character is dropped rather than left dangling.
    std::string wide = "a";
    for (int i = 0; i < 300; ++i) wide += "é";
    cut = L10n::tr("confirm.kill", wide.c_str());
    EXPECT_EQ(cut.size(), 510u);
    EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));

    std::string exact = L10n::tr("confirm.kill", std::string(505, 'y').c_str());
    EXPECT_EQ(exact.size(), 511u);
    EXPECT_EQ(exact.back(), '?');
}

TEST_F(L10nLookup, GermanTexts) {
    L10n::setLanguage("de");
    ASSERT_EQ(L10n::currentLanguage(), "de");
    EXPECT_EQ(L10n::tr("cpu.unknown"), "Unbekannte CPU");
    EXPECT_EQ(L10n::tr("cpu.cores", 8), "CPU-Kerne (8)");
    EXPECT_EQ(L10n::tr("confirm.terminate", "top"), "top beenden?");
    EXPECT_EQ(L10n::tr("no.such.key", 3), "no.such.key");
    EXPECT_FALSE(L10n::isRTL());
    EXPECT_EQ(L10n::uiFontFamily(), "monospace");
}

// A machine without a card names its placeholder in the chosen language.
TEST_F(L10nLookup, NoCardPlaceholderIsTranslated) {
    ScratchDir root;
    testutil::FakeTools no_tools({}, root.path());
    {
        GPUService svc(root.path());
        ASSERT_EQ(svc.gpus().size(), 1u);
        EXPECT_EQ(svc.gpus()[0].name, "No GPU detected");
    }
    L10n::setLanguage("de");
    GPUService svc(root.path());
    ASSERT_EQ(svc.gpus().size(), 1u);
    EXPECT_EQ(svc.gpus()[0].type, GPUInfo::Type::None);
    EXPECT_EQ(svc.gpus()[0].name, "Keine GPU gefunden");
    EXPECT_TRUE(onlyPlaceholderGPU(svc.gpus()));
    auto usage = svc.getAllGPUUsage(false);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].model_name, "Keine GPU gefunden");
}

TEST_F(L10nLookup, ExplicitCodeOutsideTheCatalogueGivesEnglish) {
    for (const char* code : {"xx", "DE", "de_DE", "en_US", " de", "zh-TW"}) {
        L10n::setLanguage("de");
        L10n::setLanguage(code);
        EXPECT_EQ(L10n::currentLanguage(), "en") << code;
        EXPECT_EQ(L10n::tr("tab.help"), "Help") << code;
        EXPECT_FALSE(L10n::isRTL()) << code;
    }
}

TEST_F(L10nLookup, EveryLanguageReportsItsDirectionAndFont) {
    for (const auto& lang : L10n::available()) {
        L10n::setLanguage(lang.code);
        EXPECT_EQ(L10n::isRTL(), RTL_CODES.count(lang.code) == 1) << lang.code;
        EXPECT_EQ(L10n::uiFontFamily(), SANS_CODES.count(lang.code) ? "sans-serif" : "monospace") << lang.code;
    }
}

TEST_F(L10nLookup, AvailableListsTheWholeCatalogueInOrder) {
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    ASSERT_EQ(langs.size(), 44u);
    EXPECT_EQ(langs.front().code, "ar");
    EXPECT_EQ(langs.front().native_name, "العربية");
    EXPECT_TRUE(langs.front().rtl);
    EXPECT_EQ(langs.back().code, "zh_TW");
    EXPECT_EQ(langs.back().native_name, "繁體中文");
    for (size_t i = 0; i < langs.size() && i < LANG_COUNT; ++i) {
        EXPECT_EQ(langs[i].code, LANGS[i].code);
        EXPECT_EQ(langs[i].native_name, LANGS[i].native_name);
        EXPECT_EQ(langs[i].rtl, LANGS[i].rtl);
    }
}

// ---------------------------------------------------------------------------
// Choosing the language from the locale, in child processes so that every
// case starts from its own environment.

struct ProbeLine {
    std::string code, font, rtl, help, unknown_cpu;
};

std::vector<ProbeLine> probe(const std::vector<std::pair<std::string, std::string>>& vars,
                             const std::vector<std::string>& settings = {}) {
    std::vector<std::string> args = {env("TREVANTO_TEST_BIN_DIR") + "/l10n_probe"};
    args.insert(args.end(), settings.begin(), settings.end());
    RunResult r = run(args, vars);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<ProbeLine> out;
    for (const auto& line : lines(r.out)) {
        gchar** f = g_strsplit(line.c_str(), "\t", 5);
        if (g_strv_length(f) == 5) out.push_back({f[0], f[1], f[2], f[3], f[4]});
        g_strfreev(f);
    }
    return out;
}

TEST(L10nResolution, LocaleVariablesChooseTheLanguage) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        const char* code;
        const char* font;
    };
    const Case cases[] = {
        {{{"LANG", "fr_FR.UTF-8"}}, "fr", "monospace"},
        {{{"LANG", "de_DE.UTF-8"}}, "de", "monospace"},
        {{{"LANG", "de_AT.UTF-8"}}, "de", "monospace"},
        {{{"LANG", "zh_TW.UTF-8"}}, "zh_TW", "sans-serif"},
        {{{"LANG", "zh_CN.UTF-8"}}, "zh", "sans-serif"},
        {{{"LANG", "pt_BR"}}, "pt", "monospace"},
        {{{"LANG", "sr@latin"}}, "sr", "monospace"},
        {{{"LANG", "sr_RS@latin"}}, "sr", "monospace"},
        {{{"LANG", "en_GB.UTF-8"}}, "en", "monospace"},
        {{{"LANG", "C"}}, "en", "monospace"},
        {{{"LANG", "POSIX"}}, "en", "monospace"},
        {{{"LANG", "C.UTF-8"}}, "en", "monospace"},
        {{{"LANG", ""}}, "en", "monospace"},
        {{}, "en", "monospace"},
        {{{"LANG", "xx_YY.UTF-8"}}, "en", "monospace"},
        // LANGUAGE comes first and is walked until a name matches.
        {{{"LANGUAGE", "nl"}, {"LANG", "de_DE.UTF-8"}}, "nl", "monospace"},
        {{{"LANGUAGE", "xx:it_IT:fr"}, {"LANG", "de_DE.UTF-8"}}, "it", "monospace"},
        {{{"LANGUAGE", ""}, {"LANG", "sv_SE.UTF-8"}}, "sv", "monospace"},
        // LC_ALL over LC_MESSAGES over LANG.
        {{{"LC_ALL", "es_ES.UTF-8"}, {"LC_MESSAGES", "fi_FI.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "es", "monospace"},
        {{{"LC_MESSAGES", "fi_FI.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fi", "monospace"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [n, v] : c.vars) label += n + "=" + v + " ";
        std::vector<ProbeLine> got = probe(c.vars);
        ASSERT_EQ(got.size(), 1u) << label;
        EXPECT_EQ(got[0].code, c.code) << label;
        EXPECT_EQ(got[0].font, c.font) << label;
    }
}

TEST(L10nResolution, TextsFollowTheLocale) {
    std::vector<ProbeLine> fr = probe({{"LANG", "fr_FR.UTF-8"}});
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].help, "Aide");
    std::vector<ProbeLine> de = probe({{"LANG", "de_DE.UTF-8"}});
    ASSERT_EQ(de.size(), 1u);
    EXPECT_EQ(de[0].unknown_cpu, "Unbekannte CPU");
    EXPECT_EQ(de[0].rtl, "0");
}

TEST(L10nResolution, SettingOverridesTheLocaleAndAutoReturnsToIt) {
    std::vector<ProbeLine> got = probe({{"LANG", "fr_FR.UTF-8"}}, {"de", "", "xx", "auto", "it", "auto"});
    ASSERT_EQ(got.size(), 7u);
    const char* expected[] = {"fr", "de", "fr", "en", "fr", "it", "fr"};
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].code, expected[i]) << "step " << i;
    EXPECT_EQ(got[1].help, "Hilfe");
    EXPECT_EQ(got[3].help, "Help");
}

}  // namespace
