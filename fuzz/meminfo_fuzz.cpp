// /proc/meminfo: the counters and the texts the label and pages show.
#include "fuzz_util.h"
#include "measure/memory_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MeminfoCounters c = parseMeminfo(fuzzText(data, size));
    MemoryInfo m = memoryInfoFrom(c);
    FUZZ_CHECK(!m.memFormatted().empty());
    FUZZ_CHECK(!m.swapFormatted().empty());
    FUZZ_CHECK(!m.swapShort().empty());
    FUZZ_CHECK(!MemoryInfo::formatShort(m.free_bytes).empty());
    FUZZ_CHECK(!MemoryInfo::formatPadded(m.total_bytes).empty());
    return 0;
}
