// nvidia-smi CSV lines: card names, utilisation rows and compute processes.
#include "fuzz_util.h"
#include "measure/gpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    for (const auto& name : parseNvidiaNames(text)) {
        FUZZ_CHECK(!name.empty());
        (void)shortenGPUName(name);
    }
    (void)parseNvidiaUtilization(text);
    for (const auto& p : parseNvidiaComputeApps(text)) (void)p;
    return 0;
}
