// /proc/stat: per-CPU lines and the busy share between two samples.
#include <cmath>
#include <vector>

#include "fuzz_util.h"
#include "measure/cpu_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<CPUService::CpuTimes> times;
    std::vector<int> numbers;
    cpustat::parseProcStat(fuzzText(data, size), times, &numbers);
    // The loop indexes both vectors with one counter, so equal sizes come first.
    FUZZ_CHECK(times.size() == numbers.size());
    for (size_t i = 0; i < times.size(); ++i) {
        FUZZ_CHECK(numbers[i] >= -1);
        // The last sample wraps to the first; a lone one meets itself, giving a zero interval.
        double p = cpustat::busyPercent(times[i], times[(i + 1) % times.size()]);
        FUZZ_CHECK(std::isfinite(p) && p >= 0.0 && p <= 100.0);
    }
    return 0;
}
