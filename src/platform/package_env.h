// What the launchers of the package formats (snap, AppImage, Flatpak) tell
// the program through the environment.
#pragma once

#include <string>

// The package variables, read together. Each accessor gives nullptr when its
// variable is unset and the text (possibly empty) when it is set, as getenv
// does, so callers keep telling the two apart.
class PackageEnv {
public:
    // Reads the variables as the environment holds them now.
    static PackageEnv fromEnvironment();

    // The values of this process, read at the first call and kept: the
    // launchers set them before the program starts and nothing changes them
    // later. Call it first on the main thread, before any other thread runs.
    static const PackageEnv& current();

    // Reads current() anew, for tests that change the environment.
    static void reread();

    const char* snapDir() const { return snap_.get(); }                // $SNAP
    const char* snapVersion() const { return snap_version_.get(); }    // $SNAP_VERSION
    const char* snapRevision() const { return snap_revision_.get(); }  // $SNAP_REVISION
    const char* appDir() const { return appdir_.get(); }               // $APPDIR
    const char* flatpakId() const { return flatpak_id_.get(); }        // $FLATPAK_ID

    // Running as a snap: $SNAP is set and not empty.
    bool isSnap() const { return snap_.set && !snap_.value.empty(); }

private:
    struct Var {
        bool set = false;
        std::string value;
        const char* get() const { return set ? value.c_str() : nullptr; }
    };
    static Var read(const char* name);
    static PackageEnv& slot();

    Var snap_;
    Var snap_version_;
    Var snap_revision_;
    Var appdir_;
    Var flatpak_id_;
};
