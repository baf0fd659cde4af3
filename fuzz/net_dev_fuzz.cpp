// /proc/net/dev: interface names and byte counters.
#include <vector>

#include "fuzz_util.h"
#include "measure/network_service.h"

// Parses any input as interface counters and requires each name to be a view into that input and
// never the loopback interface.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    std::vector<NetDevEntry> entries;
    parseNetDev(text, entries);
    for (const auto& e : entries) {
        FUZZ_CHECK(viewInside(e.name, text));
        FUZZ_CHECK(e.name != "lo");
    }
    return 0;
}
