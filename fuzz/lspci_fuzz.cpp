// lspci output and PCI uevent files: the card's name and slot.
#include "fuzz_util.h"
#include "measure/gpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    std::string name = parseLspciName(text);
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    (void)shortenGPUName(name);
    (void)parsePciSlotName(text);
    return 0;
}
