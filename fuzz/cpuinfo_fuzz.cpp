// /proc/cpuinfo: the model name.
#include "fuzz_util.h"
#include "measure/cpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    FUZZ_CHECK(viewInside(cpustat::parseCpuModel(text), text));
    return 0;
}
