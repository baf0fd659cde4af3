#include "temperature_service.h"

#include <utility>

// Placeholder until the reader lands.
TemperatureService::TemperatureService(std::string root) : root_(std::move(root)) {}
std::optional<double> TemperatureService::getCPUTemperature() { return std::nullopt; }
std::string TemperatureService::formatTemperature(double) { return {}; }
std::string TemperatureService::menuBarTemperatureString(double) { return {}; }
void TemperatureService::findHwmonPath() {}
