#include "measure/temperature_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

// N of a "tempN_input" file name, or -1 for any other name.
long tempInputNumber(std::string_view fname) {
    constexpr std::string_view kPrefix = "temp", kSuffix = "_input";
    if (fname.size() <= kPrefix.size() + kSuffix.size() || fname.compare(0, kPrefix.size(), kPrefix) != 0 ||
        fname.compare(fname.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return -1;
    std::string_view digits = fname.substr(kPrefix.size(), fname.size() - kPrefix.size() - kSuffix.size());
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || n > 1000000) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool isCpuDriver(std::string_view name) {
    return name == "coretemp" || name == "k10temp" || name == "zenpower" || name == "it8728";
}

bool isCpuZoneType(std::string_view type) {
    return type.find("x86") != std::string_view::npos || type.find("cpu") != std::string_view::npos ||
           type.find("CPU") != std::string_view::npos || type == "acpitz";
}

// The temperature input with the lowest number in an hwmon device directory,
// or empty. The drivers put the package sensor first (coretemp's "Package
// id 0", k10temp's Tctl), and the choice must not hang on listing order.
std::string firstTempInput(const std::string& dir) {
    long best = -1;
    std::string best_name;
    for (const std::string& sub : fileutil::listDir(dir)) {
        long n = tempInputNumber(sub);
        if (n >= 0 && (best < 0 || n < best)) {
            best = n;
            best_name = sub;
        }
    }
    return best < 0 ? std::string() : dir + "/" + best_name;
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
        const std::string dir = fileutil::joinPath(hwmon, entry);
        if (!fileutil::readFile(dir + "/name", buf_) || !isCpuDriver(textutil::firstWord(buf_))) continue;
        hwmon_path_ = firstTempInput(dir);
        if (!hwmon_path_.empty()) return;
    }

    // Then a CPU thermal zone. The class directory also lists cooling
    // devices, whose types ("cpufreq-cpu0") name the CPU too but which have
    // no temperature, so only zones are considered.
    for (const std::string& entry : fileutil::listDir(thermal)) {
        if (entry.compare(0, 12, "thermal_zone") != 0) continue;
        const std::string dir = fileutil::joinPath(thermal, entry);
        if (!fileutil::readFile(dir + "/type", buf_)) continue;
        std::string_view type = textutil::firstWord(buf_);
        if (!isCpuZoneType(type)) continue;
        hwmon_path_ = dir + "/temp";
        return;
    }

    // Last, any temperature input of any hwmon device.
    for (const std::string& entry : devices) {
        hwmon_path_ = firstTempInput(fileutil::joinPath(hwmon, entry));
        if (!hwmon_path_.empty()) return;
    }
}

std::optional<double> TemperatureService::getCPUTemperature() {
    if (hwmon_path_.empty()) return std::nullopt;
    if (sensor_.path() != hwmon_path_) sensor_ = fileutil::KeptOpenFile(hwmon_path_);
    if (!sensor_.read(buf_)) return std::nullopt;
    return parseTemperature(buf_);
}

std::optional<double> parseTemperature(std::string_view text) {
    size_t pos = 0;
    auto milli = textutil::parseI64(text, pos);
    if (!milli) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

std::string TemperatureService::formatTemperature(double celsius) {
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "%.0f \xC2\xB0"
                  "C",
                  celsius);
    return buf;
}

std::string TemperatureService::menuBarTemperatureString(double celsius) {
    // Truncated through a clamped integer: converting an out-of-range double
    // to int is undefined.
    const long long whole = std::isfinite(celsius) ? static_cast<long long>(std::clamp(celsius, -1e15, 1e15)) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf,
                  "%lld\xC2\xB0"
                  "C",
                  whole);
    return buf;
}
