// What the crash mail is made of: the report's time text, checked against
// the C library's calendar, and the subject, cut to any buffer size.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crash/crash_handler.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    long long epoch = 0;
    if (size >= sizeof epoch) {
        std::memcpy(&epoch, data, sizeof epoch);
        data += sizeof epoch;
        size -= sizeof epoch;
    }
    char text[32];
    if (CrashHandler::formatUtcTime(epoch, text, sizeof text)) {
        FUZZ_CHECK(std::strlen(text) == 23);
        time_t t = static_cast<time_t>(epoch);
        struct tm tm;
        FUZZ_CHECK(gmtime_r(&t, &tm) != nullptr);
        char want[64];
        std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        FUZZ_CHECK(std::strcmp(text, want) == 0);
    } else {
        FUZZ_CHECK(text[0] == '\0');
    }

    // One byte picks the signal, one the buffer size, the rest is the time.
    int sig = size > 0 ? data[0] % 40 : 11;
    size_t cap = size > 1 ? data[1] : 192;
    std::string time_text(fuzzText(data, size).substr(size > 2 ? 2 : size));
    time_text = time_text.substr(0, time_text.find('\0'));
    std::string subject_buf(cap + 1, 'X');
    size_t n = CrashHandler::composeSubject(&subject_buf[0], cap, sig, time_text.c_str());
    if (cap == 0) {
        FUZZ_CHECK(n == 0 && subject_buf[0] == 'X');
    } else {
        FUZZ_CHECK(n < cap && subject_buf[n] == '\0' && std::strlen(subject_buf.c_str()) == n);
        std::string full = std::string("Trevanto Crash: ") + CrashHandler::signalName(sig) + " - " + time_text;
        FUZZ_CHECK(full.compare(0, n, subject_buf, 0, n) == 0);
        FUZZ_CHECK(n == std::min(full.size(), cap - 1));
    }
    FUZZ_CHECK(subject_buf[cap] == 'X');
    return 0;
}
