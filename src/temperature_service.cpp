#include "temperature_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "file_util.h"
#include "text_util.h"

namespace {

bool isTempInput(std::string_view fname) {
    return fname.compare(0, 4, "temp") == 0 && fname.find("_input") != std::string_view::npos;
}

bool isCpuDriver(std::string_view name) {
    return name == "coretemp" || name == "k10temp" || name == "zenpower" || name == "it8728";
}

bool isCpuZoneType(std::string_view type) {
    return type.find("x86") != std::string_view::npos || type.find("cpu") != std::string_view::npos ||
           type.find("CPU") != std::string_view::npos || type == "acpitz";
}

// The first temperature input file in an hwmon device directory, or empty.
std::string firstTempInput(const std::string& dir) {
    for (const std::string& sub : fileutil::listDir(dir))
        if (isTempInput(sub)) return dir + "/" + sub;
    return {};
}

}  // namespace

TemperatureService::TemperatureService(std::string root) : root_(std::move(root)) { findHwmonPath(); }

void TemperatureService::findHwmonPath() {
    hwmon_path_.clear();
    const std::string hwmon = fileutil::underRoot(root_, "/sys/class/hwmon");
    const std::string thermal = fileutil::underRoot(root_, "/sys/class/thermal");
    const std::vector<std::string> devices = fileutil::listDir(hwmon);

    // Known CPU sensor drivers first, wherever they stand in the listing.
    for (const std::string& entry : devices) {
        const std::string dir = hwmon + "/" + entry;
        if (!fileutil::readFile(dir + "/name", buf_) || !isCpuDriver(textutil::firstWord(buf_))) continue;
        hwmon_path_ = firstTempInput(dir);
        if (!hwmon_path_.empty()) return;
    }

    // Then a CPU thermal zone. The class directory also lists cooling
    // devices, whose types ("cpufreq-cpu0") name the CPU too but which have
    // no temperature, so only zones are considered.
    for (const std::string& entry : fileutil::listDir(thermal)) {
        if (entry.compare(0, 12, "thermal_zone") != 0) continue;
        const std::string dir = thermal + "/" + entry;
        if (!fileutil::readFile(dir + "/type", buf_)) continue;
        std::string_view type = textutil::firstWord(buf_);
        if (!isCpuZoneType(type)) continue;
        hwmon_path_ = dir + "/temp";
        return;
    }

    // Last, any temperature input of any hwmon device.
    for (const std::string& entry : devices) {
        hwmon_path_ = firstTempInput(hwmon + "/" + entry);
        if (!hwmon_path_.empty()) return;
    }
}

std::optional<double> TemperatureService::getCPUTemperature() {
    if (hwmon_path_.empty()) return std::nullopt;
    if (sensor_.path() != hwmon_path_) sensor_ = fileutil::KeptOpenFile(hwmon_path_);
    if (!sensor_.read(buf_)) return std::nullopt;
    size_t pos = 0;
    auto milli = textutil::parseI64(buf_, pos);
    if (!milli) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

std::string TemperatureService::formatTemperature(double celsius) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f \xC2\xB0" "C", celsius);
    return buf;
}

std::string TemperatureService::menuBarTemperatureString(double celsius) {
    // Truncated through a clamped integer: converting an out-of-range double
    // to int is undefined.
    const long long whole = std::isfinite(celsius) ? static_cast<long long>(std::clamp(celsius, -1e15, 1e15)) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld\xC2\xB0" "C", whole);
    return buf;
}
