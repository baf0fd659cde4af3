// Sensor files (millidegrees Celsius) and the texts made from them.
#include "fuzz_util.h"
#include "measure/temperature_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto c = parseTemperature(fuzzText(data, size))) {
        FUZZ_CHECK(!TemperatureService::menuBarTemperatureString(*c).empty());
        FUZZ_CHECK(!TemperatureService::formatTemperature(*c).empty());
    }
    return 0;
}
