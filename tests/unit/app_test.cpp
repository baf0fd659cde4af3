#include "app/app.h"
#include "app/portal_color_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/file_util.h"
#include "platform/private_dir.h"
#include "test_util.h"

using testutil::ScopedEnv;
using testutil::TempDir;

namespace {
mode_t modeOf(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST(ImageDir, RuntimeDirIsUsedAsIs) {
    ScopedEnv flatpak("FLATPAK_ID", nullptr);
    TempDir run;
    ScopedEnv rt("XDG_RUNTIME_DIR", run.path().c_str());
    EXPECT_EQ(App::chooseImageDir(), run.path());
}

// A runtime directory that cannot take the images counts as none: a relative
// value would put them in the working directory and name a relative theme
// path, a missing one would mean no label at all.
TEST(ImageDir, UnusableRuntimeDirCountsAsUnset) {
    ScopedEnv flatpak("FLATPAK_ID", nullptr);
    TempDir base;
    const std::string file = base.path() + "/file";
    testutil::writeFile(file, "x");
    for (const std::string& value : {std::string("run/user"), std::string("."), base.path() + "/missing", file}) {
        ScopedEnv rt("XDG_RUNTIME_DIR", value.c_str());
        EXPECT_EQ(App::chooseImageDir(), fileutil::userTmpDirPath()) << value;
    }
}

TEST(ImageDir, FlatpakUsesTheCacheDirectory) {
    TempDir home;
    ScopedEnv flatpak("FLATPAK_ID", "org.example.Trevanto");
    ScopedEnv h("HOME", home.path().c_str());
    {
        TempDir cache;
        ScopedEnv c("XDG_CACHE_HOME", cache.path().c_str());
        EXPECT_EQ(App::chooseImageDir(), cache.path() + "/Trevanto");
    }
    ScopedEnv c("XDG_CACHE_HOME", nullptr);
    std::string dir = App::chooseImageDir();
    EXPECT_EQ(dir, home.path() + "/.cache/Trevanto");
    EXPECT_EQ(modeOf(dir), 0700u);

    // Without a home the private directory takes the images, not a
    // ".cache" made in /tmp for everybody to see.
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv rt("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(App::chooseImageDir(), fileutil::userTmpDirPath());
    EXPECT_FALSE(testutil::exists("/tmp/.cache/Trevanto"));
}

// Without a runtime directory (unset or empty) the images go to a private
// directory of the user under /tmp, never into /tmp itself.
TEST(ImageDir, NoRuntimeDirGivesPrivateTmpDir) {
    ScopedEnv flatpak("FLATPAK_ID", nullptr);
    const std::string priv = fileutil::userTmpDirPath();
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv rt("XDG_RUNTIME_DIR", value);
        std::string dir = App::chooseImageDir();
        EXPECT_EQ(dir, priv);
        EXPECT_EQ(modeOf(dir), 0700u);
    }
}

// A planted link or another user's directory under that name is refused:
// a fresh private directory is taken instead.
TEST(ImageDir, HostilePrivateDirIsRefused) {
    ScopedEnv flatpak("FLATPAK_ID", nullptr);
    ScopedEnv rt("XDG_RUNTIME_DIR", nullptr);
    const std::string priv = fileutil::userTmpDirPath();
    std::system(("rm -rf '" + priv + "'").c_str());

    TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), priv.c_str()), 0);
    std::string dir = App::chooseImageDir();
    EXPECT_NE(dir, priv);
    EXPECT_EQ(dir.rfind(priv + "-", 0), 0u) << dir;
    EXPECT_EQ(modeOf(dir), 0700u);
    rmdir(dir.c_str());
    unlink(priv.c_str());

    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    ASSERT_EQ(chown(priv.c_str(), 65534, 65534), 0);
    dir = App::chooseImageDir();
    EXPECT_NE(dir, priv);
    rmdir(dir.c_str());
    rmdir(priv.c_str());
}

// ---- Light and dark ----

TEST(Theme, PortalColorSchemeValues) {
    const struct {
        const char* text;  // GVariant text form
        std::optional<bool> dark;
    } cases[] = {
        {"(<uint32 1>,)", true},        {"(<uint32 2>,)", false},      {"(<uint32 0>,)", std::nullopt},
        {"(<<uint32 1>>,)", true},                             // as the GTK backend answers
        {"(<<<uint32 2>>>,)", false},   {"<uint32 1>", true},  // a signal's value
        {"(<int32 1>,)", std::nullopt}, {"(<'dark'>,)", std::nullopt}, {"(<uint32 7>,)", std::nullopt},
    };
    for (const auto& c : cases) {
        GVariant* v = g_variant_ref_sink(g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr));
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(PortalColorScheme::colorSchemeIsDark(v), c.dark) << c.text;
        g_variant_unref(v);
    }
    EXPECT_EQ(PortalColorScheme::colorSchemeIsDark(nullptr), std::nullopt);
}

TEST(Theme, ToolkitFallback) {
    EXPECT_TRUE(App::toolkitPrefersDark(true, "Adwaita"));
    EXPECT_TRUE(App::toolkitPrefersDark(false, "Adwaita-dark"));
    EXPECT_TRUE(App::toolkitPrefersDark(false, "Arc-DARKER"));
    EXPECT_FALSE(App::toolkitPrefersDark(false, "Adwaita"));
    EXPECT_FALSE(App::toolkitPrefersDark(false, ""));
}
