// /proc/cpuinfo: the model name and ARM's core summary; device-tree
// "compatible" and kernel CPU lists.
#include "fuzz_util.h"
#include "measure/cpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    FUZZ_CHECK(viewInside(cpustat::parseCpuModel(text), text));
    (void)cpustat::armCoreSummary(text);
    (void)cpustat::parseSocCompatible(text);
    for (int cpu : cpustat::parseCpuList(text)) FUZZ_CHECK(cpu >= 0 && cpu <= 4096);
    return 0;
}
