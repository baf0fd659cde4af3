// /proc/<pid>/stat: the command name between the parentheses and the times.
#include "fuzz_util.h"
#include "measure/process_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    if (auto st = parsePidStat(text)) FUZZ_CHECK(viewInside(st->name, text));
    return 0;
}
