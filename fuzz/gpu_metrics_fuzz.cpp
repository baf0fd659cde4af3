// amdgpu's binary gpu_metrics blob.
#include "fuzz_util.h"
#include "measure/gpu_service.h"

// Parses any bytes as the blob: a valid result keeps its three activities within -1 to 100, an
// invalid one leaves gfx_activity at -1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view blob(reinterpret_cast<const char*>(data), size);
    AmdGpuMetrics m = parseGpuMetrics(blob);
    if (m.valid) {
        for (int pct : {m.gfx_activity, m.umc_activity, m.mm_activity}) FUZZ_CHECK(pct >= -1 && pct <= 100);
    } else {
        FUZZ_CHECK(m.gfx_activity == -1);
    }
    return 0;
}
