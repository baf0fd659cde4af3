// Kernel CPU lists ("0,8", "0-1"): the first sibling of a CPU.
#include "fuzz_util.h"
#include "measure/cpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int first = cpustat::firstSibling(fuzzText(data, size), 7);
    FUZZ_CHECK(first >= 0);
    return 0;
}
