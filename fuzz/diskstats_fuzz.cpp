// /proc/diskstats: device names and sector counters.
#include <vector>

#include "fuzz_util.h"
#include "measure/disk_service.h"

// Parses any input as diskstats text and requires each entry's name to be a non-empty view into
// that input, without spaces, tabs or newlines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    std::vector<DiskStatsEntry> entries;
    parseDiskstats(text, entries);
    for (const auto& e : entries) {
        FUZZ_CHECK(viewInside(e.name, text));
        FUZZ_CHECK(!e.name.empty());
        FUZZ_CHECK(e.name.find_first_of(" \t\n") == std::string_view::npos);
    }
    return 0;
}
