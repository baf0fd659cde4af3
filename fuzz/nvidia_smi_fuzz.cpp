// nvidia-smi CSV lines: card names, utilisation rows and compute processes.
#include "fuzz_util.h"
#include "measure/gpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    for (const auto& card : parseNvidiaCards(text)) {
        FUZZ_CHECK(!card.name.empty() && !card.bus_id.empty());
        (void)shortenGPUName(card.name);
    }
    (void)parseNvidiaUtilization(text);
    for (const auto& p : parseNvidiaComputeApps(text)) (void)p;
    return 0;
}
