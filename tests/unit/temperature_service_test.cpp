#include "measure/temperature_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "scratch_tree.h"

namespace {

TEST(TemperatureSensor, DriverBeforeZoneBeforeAnyInput) {
    struct Case {
        const char* fixture;
        const char* path;  // relative to the fixture root
        std::optional<double> celsius;
    } cases[] = {
        // coretemp is listed after a disk sensor and offers temp1_max first.
        {"temp_coretemp", "sys/class/hwmon/hwmon1/temp10_input", 45.5},
        {"temp_zone_x86", "sys/class/thermal/thermal_zone1/temp", 52.0},
        {"temp_zone_acpitz", "sys/class/thermal/thermal_zone0/temp", 27.8},
        // The only CPU-like type belongs to a cooling device, which has no
        // temperature: the disk sensor is better than nothing.
        {"temp_any", "sys/class/hwmon/hwmon0/temp1_input", 38.85},
        {"temp_negative", "sys/class/hwmon/hwmon0/temp1_input", -2.0},
        // A matching zone without its temp file: chosen, but reads as nothing.
        {"temp_zone_no_file", "sys/class/thermal/thermal_zone0/temp", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TemperatureService temp(fixtureDir(c.fixture));
        EXPECT_EQ(temp.sensorPath(), fixtureDir(c.fixture) + "/" + c.path);
        std::optional<double> t = temp.getCPUTemperature();
        ASSERT_EQ(t.has_value(), c.celsius.has_value());
        if (t) {
            EXPECT_DOUBLE_EQ(*t, *c.celsius);
        }
    }

    ScratchTree empty;
    TemperatureService none(empty.root());
    EXPECT_EQ(none.sensorPath(), "");
    EXPECT_FALSE(none.getCPUTemperature().has_value());
}

// Within one driver the lowest-numbered input is the package sensor
// (coretemp's "Package id 0", k10temp's Tctl); the listing order, which
// differs between file systems, must not change the choice.
TEST(TemperatureSensor, LowestInputOfTheDriverIsTaken) {
    ScratchTree tree;
    // Written highest first: many file systems list the newest first.
    for (int n : {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2})
        tree.write("sys/class/hwmon/hwmon2/temp" + std::to_string(n) + "_input",
                   std::to_string(40000 + n * 1000) + "\n");
    tree.write("sys/class/hwmon/hwmon2/temp1_input", "55000\n");
    tree.write("sys/class/hwmon/hwmon2/temp1_max", "100000\n");
    tree.write("sys/class/hwmon/hwmon2/temp1x_input", "1000\n");
    tree.write("sys/class/hwmon/hwmon2/name", "coretemp\n");
    TemperatureService temp(tree.root());
    EXPECT_EQ(temp.sensorPath(), tree.path("sys/class/hwmon/hwmon2/temp1_input"));
    EXPECT_EQ(temp.getCPUTemperature(), 55.0);
}

// Every known CPU driver wins over a sensor listed before it.
TEST(TemperatureSensor, EachKnownCpuDriver) {
    for (const char* driver : {"coretemp", "k10temp", "zenpower", "it8728"}) {
        SCOPED_TRACE(driver);
        ScratchTree tree;
        tree.write("sys/class/hwmon/hwmon0/name", "nvme\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "38000\n");
        tree.write("sys/class/hwmon/hwmon1/name", std::string(driver) + "\n");
        tree.write("sys/class/hwmon/hwmon1/temp1_input", "61000\n");
        // A CPU zone would otherwise come before the plain sensor.
        tree.write("sys/class/thermal/thermal_zone0/type", "x86_pkg_temp\n");
        tree.write("sys/class/thermal/thermal_zone0/temp", "20000\n");
        TemperatureService temp(tree.root());
        EXPECT_EQ(temp.getCPUTemperature(), 61.0);
    }
}

TEST(TemperatureSensor, EveryReadingOpensTheFileAgain) {
    ScratchTree tree;
    tree.write("sys/class/hwmon/hwmon3/name", "k10temp\n");
    tree.write("sys/class/hwmon/hwmon3/temp1_input", "45000\n");
    TemperatureService temp(tree.root());
    EXPECT_EQ(temp.getCPUTemperature(), 45.0);

    struct Step {
        const char* content;  // nullptr: the file is gone
        std::optional<double> celsius;
    } steps[] = {
        {"46125\n", 46.125}, {"", std::nullopt}, {"n/a\n", std::nullopt}, {nullptr, std::nullopt}, {"-500", -0.5}};
    for (const Step& s : steps) {
        if (s.content) {
            tree.write("sys/class/hwmon/hwmon3/temp1_input", s.content);
        } else {
            tree.remove("sys/class/hwmon/hwmon3/temp1_input");
        }
        EXPECT_EQ(temp.getCPUTemperature(), s.celsius) << (s.content ? s.content : "(missing)");
    }
}

TEST(TemperatureText, PanelAndDetailForms) {
    struct Case {
        double celsius;
        const char* detail;
        const char* panel;
    } cases[] = {
        {45.5, "46 \u00B0C", "45\u00B0C"},  // printf rounds the exact tie to even
        {46.5, "46 \u00B0C", "46\u00B0C"}, {45.51, "46 \u00B0C", "45\u00B0C"},
        {-2.0, "-2 \u00B0C", "-2\u00B0C"}, {-2.7, "-3 \u00B0C", "-2\u00B0C"},  // the panel truncates toward zero
        {0.0, "0 \u00B0C", "0\u00B0C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TemperatureService::formatTemperature(c.celsius), c.detail) << c.celsius;
        EXPECT_EQ(TemperatureService::menuBarTemperatureString(c.celsius), c.panel) << c.celsius;
    }
    // A value no int can hold stays well-defined.
    EXPECT_EQ(TemperatureService::menuBarTemperatureString(1e300), "1000000000000000\u00B0C");
    EXPECT_EQ(TemperatureService::menuBarTemperatureString(std::nan("")), "0\u00B0C");
}

TEST(TemperatureRealMachine, SensorIsReadableAndPlausible) {
    TemperatureService temp;
    if (temp.sensorPath().empty()) {
        EXPECT_FALSE(temp.getCPUTemperature().has_value());
        GTEST_SKIP() << "no temperature sensor on this machine";
    }
    EXPECT_TRUE(std::filesystem::exists(temp.sensorPath())) << temp.sensorPath();
    std::optional<double> t = temp.getCPUTemperature();
    if (t) {
        EXPECT_GT(*t, -60.0);
        EXPECT_LT(*t, 150.0);
    }
}

}  // namespace

// The sensor file stays open between readings, yet every reading shows the
// file as it is now: replaced, unreadable, gone or back.
TEST(TemperatureSensor, KeptSensorFileFollowsReplacementAndFailure) {
    ScratchTree tree;
    const std::string input = "sys/class/hwmon/hwmon3/temp1_input";
    tree.write("sys/class/hwmon/hwmon3/name", "k10temp\n");
    tree.write(input, "45000\n");
    TemperatureService temp(tree.root());
    EXPECT_EQ(temp.getCPUTemperature(), 45.0);

    enum class Change { InPlace, Rename, Directory, Remove };
    struct Step {
        Change change;
        const char* content;
        std::optional<double> celsius;
    } steps[] = {{Change::InPlace, "46125\n", 46.125},  {Change::Rename, "47000\n", 47.0},
                 {Change::Directory, "", std::nullopt}, {Change::InPlace, "48000\n", 48.0},
                 {Change::Remove, "", std::nullopt},    {Change::InPlace, "-500", -0.5}};
    for (const Step& s : steps) {
        switch (s.change) {
            case Change::InPlace:
                if (std::filesystem::is_directory(tree.path(input))) tree.remove(input);
                tree.write(input, s.content);
                break;
            case Change::Rename:
                tree.write(input + ".new", s.content);
                std::filesystem::rename(tree.path(input + ".new"), tree.path(input));
                break;
            case Change::Directory:  // opens, but cannot be read
                tree.remove(input);
                std::filesystem::create_directory(tree.path(input));
                break;
            case Change::Remove:
                tree.remove(input);
                break;
        }
        EXPECT_EQ(temp.getCPUTemperature(), s.celsius) << static_cast<int>(s.change) << " " << s.content;
    }
}
