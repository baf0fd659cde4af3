// /proc/cpuinfo: the model name.
#include "measure/cpu_service.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    FUZZ_CHECK(viewInside(cpustat::parseCpuModel(text), text));
    return 0;
}
