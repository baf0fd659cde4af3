// Kernel CPU lists ("0,8", "0-1"): the first sibling of a CPU.
#include "measure/cpu_service.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int first = cpustat::firstSibling(fuzzText(data, size), 7);
    FUZZ_CHECK(first >= 0);
    return 0;
}
