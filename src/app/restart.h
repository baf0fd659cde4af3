// Starting the program afresh in place, after a change that only a new
// start can take in (the interface language).
#pragma once

#include <functional>
#include <string>

namespace Restart {

// Whether a path names a file this process may execute.
using Runnable = std::function<bool(const std::string&)>;

// The program to run again. appimage is $APPIMAGE (the image file, since the
// running executable lives in a mount that goes away with us); exe_link is
// the target of /proc/self/exe, empty when it could not be read. After a
// package upgrade the kernel reports the replaced file with " (deleted)"
// appended: then the new file under the plain name is run when there is one,
// else the old image through /proc/self/exe itself. Empty: no way to restart.
std::string targetPath(const char* appimage, const std::string& exe_link, const Runnable& runnable);

// targetPath() for this process, with runnableFile.
std::string currentTarget();

// A regular file this process may execute (a directory is not).
bool runnableFile(const std::string& path);

// Asks for a restart into path once the main loop has ended and the
// application has been torn down.
void request(const std::string& path);
bool pending();

// Replaces the process with the pending program, started with only its path
// as argument 0; when the file there is no program, with the running image
// through /proc/self/exe. Returns only when both failed; the request is then dropped.
void execPending();

}  // namespace Restart
