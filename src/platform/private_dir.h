// The user's private directory (the session's runtime directory, or one of
// our own under /tmp) for the label images, the crash report, the fallback
// lock and settings.
#pragma once

#include <string>

namespace fileutil {

// Creates (mode 0700) or accepts the directory at path only when it is a real
// directory, not a link, owned by the calling user and closed to others.
// made, when given, tells whether this call created it.
bool ensurePrivateDir(const std::string& path, bool* made = nullptr);

// "/tmp/Trevanto-<uid>": the private per-user directory under /tmp used when
// the session has no runtime directory. Not created here.
std::string userTmpDirPath();

// XDG_RUNTIME_DIR when it names an absolute, existing directory of ours that
// we can write to; empty otherwise (a relative, missing or read-only value
// counts as unset).
std::string runtimeDir();

// The one directory for the user's private files (label images, crash
// report, fallback lock and settings): the runtime directory; else
// "/tmp/Trevanto-<uid>" when it is ours or can be made so; else a fresh
// "/tmp/Trevanto-<uid>-XXXXXX" made once per process. Empty when none of
// them can be had.
std::string privateDir();

// Like privateDir(), but never the per-process directory: the same path for
// every process of the user, or empty. For what must be shared between
// instances, such as a lock.
std::string sharedPrivateDir();

// Removes the directories privateDir() created, when they are empty. For the
// end of a normal quit.
void removeMadePrivateDirs();

}  // namespace fileutil
