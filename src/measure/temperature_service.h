// CPU temperature from the best hwmon or thermal-zone input, found once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/kept_open_file.h"

class TemperatureService {
public:
    explicit TemperatureService(std::string root = "/");

    std::optional<double> getCPUTemperature();
    static std::string formatTemperature(double celsius);
    static std::string menuBarTemperatureString(double celsius);

    const std::string& sensorPath() const { return hwmon_path_; }

private:
    void findHwmonPath();

    std::string root_;
    std::string buf_;
    std::string hwmon_path_;
    fileutil::KeptOpenFile sensor_;  // hwmon_path_, kept open between readings
};

// Degrees Celsius from a sensor file's text (millidegrees, as the kernel
// writes them); nullopt when it does not start with a number.
std::optional<double> parseTemperature(std::string_view text);
