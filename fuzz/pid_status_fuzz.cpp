// /proc/<pid>/status: the real uid.
#include "fuzz_util.h"
#include "measure/process_service.h"

// The result is dropped, so only a failure inside the parser counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)parseStatusUid(fuzzText(data, size));
    return 0;
}
