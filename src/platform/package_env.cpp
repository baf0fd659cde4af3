/*
 * Reads the package variables with getenv and keeps one copy in slot()'s local static. reread()
 * assigns over that copy, so references from current() see the new values, but text pointers taken
 * earlier become invalid.
 */
#include "platform/package_env.h"

#include <cstdlib>

PackageEnv::Var PackageEnv::read(const char* name) {
    Var v;
    if (const char* s = std::getenv(name)) {
        v.set = true;
        v.value = s;
    }
    return v;
}

PackageEnv PackageEnv::fromEnvironment() {
    PackageEnv env;
    env.snap_ = read("SNAP");
    env.snap_version_ = read("SNAP_VERSION");
    env.snap_revision_ = read("SNAP_REVISION");
    env.appdir_ = read("APPDIR");
    env.flatpak_id_ = read("FLATPAK_ID");
    return env;
}

PackageEnv& PackageEnv::slot() {
    static PackageEnv env = fromEnvironment();
    return env;
}

const PackageEnv& PackageEnv::current() { return slot(); }

void PackageEnv::reread() { slot() = fromEnvironment(); }
