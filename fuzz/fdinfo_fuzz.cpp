// /proc/<pid>/fdinfo/<fd>: graphics memory of a DRM client.
#include "fuzz_util.h"
#include "measure/gpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DrmFdinfo info = parseDrmFdinfo(fuzzText(data, size));
    (void)info.totalKiB();
    if (!info.client) FUZZ_CHECK(info.vram_bytes == 0 && info.gtt_bytes == 0);
    return 0;
}
