// Fatal-signal handler: writes a crash report and offers to mail it.
//
// On SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL or SIGTRAP the handler writes
// "Trevanto_crash.txt" into the user's runtime directory (or the private
// per-user directory under /tmp), starts a detached shell that asks the user
// in a zenity dialog whether to mail the report, and lets the process die of
// the same signal.
#pragma once

#include <cstddef>

namespace CrashHandler {

// Prepares everything the handler needs (report path, dialog texts, the
// child's argv and environment, an alternate signal stack) and installs the
// handler. Call once, first thing in main; later calls do nothing.
void install();

// "SIGSEGV (Segmentation fault)" and the like; "Unknown signal" otherwise.
const char* signalName(int sig);

// "Trevanto Crash: <signal name> - <time>" into out, cut to fit cap and
// always terminated when cap > 0; returns its length. Safe inside a signal
// handler.
std::size_t composeSubject(char* out, std::size_t cap, int sig, const char* time_text);

// True when LANG, LC_ALL or LANGUAGE starts with "de".
bool isGerman();

// Write the whole text, or a signed decimal number, to fd; partial writes are
// continued and the first failed write ends the call. False on failure.
// Safe inside a signal handler.
bool wr(const char* text, int fd);
bool wrInt(long long value, int fd);

// Formats seconds since the epoch as "YYYY-MM-DD hh:mm:ss UTC" into out
// (at least 24 bytes). False, with out empty, for a year outside 0..9999 or
// a buffer too small. Safe inside a signal handler.
bool formatUtcTime(long long epoch_seconds, char* out, std::size_t size);

}  // namespace CrashHandler
