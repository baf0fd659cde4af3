/*
 * Covers network throughput from the text of /proc/net/dev to the displayed rate. A service takes
 * a baseline of the counters, and a later getSpeed divides the bytes moved since then by the
 * elapsed time and blends the result with the previous rate. The tests therefore follow one order:
 * write counters, create the service or select an interface, write new counters, advance the
 * clock, then read. Scratch trees stand in for the file system root and a hand-driven clock for
 * time, which makes the expected rates exact.
 */
#include "measure/network_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scratch_tree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A /proc/net/dev text in the kernel's shape: two header lines, then one
// line per interface with sixteen columns.
std::string netDev(const std::vector<std::tuple<std::string, uint64_t, uint64_t>>& ifaces) {
    std::string s =
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
        "colls carrier compressed\n";
    for (const auto& [name, rx, tx] : ifaces) {
        char line[256];
        // Received bytes are the first number after the colon and sent bytes the ninth; the packet
        // counts 17 and 9 are filler. The casts are there because uint64_t need not be unsigned
        // long long, which %llu expects.
        std::snprintf(line, sizeof line,
                      "%6s: %8llu %7d    0    0    0     0          0         0 %8llu %7d    0    0    0     0       0 "
                      "         0\n",
                      name.c_str(), static_cast<unsigned long long>(rx), 17, static_cast<unsigned long long>(tx), 9);
        s += line;
    }
    return s;
}

// Time moves only when the test says so.
struct ManualClock {
    steady_clock::time_point now{std::chrono::seconds(1000)};
    NetworkService::Clock fn() {
        // The lambda holds a pointer to this object, not a copy of the time, so a change to now is
        // seen by a service already built. The clock must outlive that service and stay where it
        // is.
        return [this] { return now; };
    }
};

TEST(NetDevParser, InterfaceLinesAfterTheHeaders) {
    const std::string text =
        "eth9: 1 2 3 4 5 6 7 8 9\n"  // header lines are skipped whatever they hold
        "wlan9: 1 2 3 4 5 6 7 8 9\n"
        "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0       "
        "0          0\n"
        "  eth0: 196935958    5083    0    0    0     0          0         0   205132    2267    0    0    0     0     "
        "  0          0\n"
        "no colon on this line\n"
        "docker0:10 1 0 0 0 0 0 0 20 2 0 0 0 0 0 0\n"
        "  short: 500 1 2\n";
    std::vector<NetDevEntry> out;
    parseNetDev(text, out);
    // Five candidates follow the two headers, and three remain: lo is dropped, as is the line
    // without a colon. docker0 shows that no space is needed after the colon, and short that a
    // missing ninth column reads as 0 sent bytes.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "eth0");
    EXPECT_EQ(out[0].rx, 196935958u);
    EXPECT_EQ(out[0].tx, 205132u);
    EXPECT_EQ(out[1].name, "docker0");
    EXPECT_EQ(out[1].rx, 10u);
    EXPECT_EQ(out[1].tx, 20u);
    EXPECT_EQ(out[2].name, "short");
    EXPECT_EQ(out[2].rx, 500u);
    EXPECT_EQ(out[2].tx, 0u);

    // The vector still holds three entries here, so this also checks that parsing replaces old
    // contents instead of appending.
    parseNetDev("only one line\n", out);
    EXPECT_TRUE(out.empty());
}

// K and M switch from one decimal to whole numbers at ten, but G keeps its decimal: 10.0G. Whole
// numbers truncate, so 1048575 is 1023K. Padding is to five characters and longer texts are not
// cut, as 1e15 shows.
TEST(NetworkRateText, CompactFormAtEveryBoundary) {
    struct Case {
        double rate;
        const char* text;
    } cases[] = {
        {0, "   0K"},
        {1023, "   0K"},
        {1024, " 1.0K"},
        {10 * 1024, "  10K"},
        {1048575, "1023K"},
        {1048576, " 1.0M"},
        {10 * 1048576.0, "  10M"},
        {1073741823, "1023M"},
        {2 * 1073741824.0, " 2.0G"},
        {10 * 1073741824.0, "10.0G"},
        {1e15, "931322.6G"},
    };
    for (const Case& c : cases) EXPECT_EQ(NetworkSpeed::format(c.rate), c.text) << c.rate;

    NetworkSpeed s;
    s.bytes_up_per_sec = 2048;
    s.bytes_down_per_sec = 20 * 1048576.0;
    EXPECT_EQ(s.upFormatted(), " 2.0K");
    EXPECT_EQ(s.downFormatted(), "  20M");
}

TEST(NetworkInterfaces, UpBeforeDownThenByReceivedBytes) {
    NetworkService net(fixtureDir("net_basic"));
    std::vector<NetInterface> list = net.listInterfaces();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "docker0");
    EXPECT_TRUE(list[0].is_up);
    EXPECT_EQ(list[0].rx_bytes, 5242880u);
    EXPECT_EQ(list[1].name, "wlan0");  // up with 1 MB beats eth0, down with 10 MB
    EXPECT_TRUE(list[1].is_up);
    EXPECT_EQ(list[2].name, "eth0");
    EXPECT_FALSE(list[2].is_up);
    EXPECT_EQ(list[2].rx_bytes, 10485760u);
    EXPECT_EQ(list[3].name, "ifb0");  // no sysfs entry: down, 0 bytes
    EXPECT_FALSE(list[3].is_up);
    EXPECT_EQ(list[3].rx_bytes, 0u);
    // The up interface that received most is measured from the start.
    EXPECT_EQ(net.selectedInterface(), "docker0");

    // An interface that is down is not picked by default, even when it is the sole one. The
    // selection stays empty, the same value that setInterface takes for all interfaces together.
    ScratchTree tree;
    tree.write("proc/net/dev", netDev({{"eth0", 100, 100}}));
    tree.write("sys/class/net/eth0/operstate", "down\n");
    EXPECT_EQ(NetworkService(tree.root()).selectedInterface(), "");

    ScratchTree empty;
    EXPECT_TRUE(NetworkService(empty.root()).listInterfaces().empty());
}

TEST(NetworkInterfaces, NamesLeaveAsValidUtf8AndStaySelectable) {
    ScratchTree tree;
    tree.write("proc/net/dev", netDev({{"wl\xff", 1000, 0}}));
    ManualClock clock;
    NetworkService net(tree.root(), clock.fn());
    std::vector<NetInterface> list = net.listInterfaces();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "wl\xEF\xBF\xBD");

    // The listed name holds U+FFFD in place of the invalid byte, so it differs from the raw name
    // in the counters file. Selecting by it must still find the interface: (3000 - 1000) bytes in
    // one second give 2000.
    net.setInterface(list[0].name);
    tree.write("proc/net/dev", netDev({{"wl\xff", 3000, 0}}));
    clock.now += std::chrono::seconds(1);
    EXPECT_DOUBLE_EQ(net.getSpeed().bytes_down_per_sec, 2000.0);
}

class NetworkSampling : public ::testing::Test {
protected:
    // Written before each test body runs, so a service created there starts from counters of 0
    // unless the test rewrites the file first.
    void SetUp() override { tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 0, 0}})); }
    void advance(milliseconds ms) { clock.now += ms; }
    // The tree and the clock are fixture members, so they outlive the services, which are locals
    // of the test bodies.
    ScratchTree tree;
    ManualClock clock;
};

TEST_F(NetworkSampling, SelectedInterfaceRatesSmoothingAndCounterRestart) {
    NetworkService net(tree.root(), clock.fn());
    net.setInterface("eth0");

    // First reading after selecting: the raw rate, not blended.
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 2000, 500}}));
    advance(milliseconds(2000));
    NetworkSpeed s = net.getSpeed();
    // 2000 bytes received and 500 sent over two seconds: the rates are per second, not per call.
    EXPECT_DOUBLE_EQ(s.bytes_down_per_sec, 1000.0);
    EXPECT_DOUBLE_EQ(s.bytes_up_per_sec, 250.0);

    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 4000, 500}}));
    advance(milliseconds(1000));
    s = net.getSpeed();
    EXPECT_DOUBLE_EQ(s.bytes_down_per_sec, 1300.0);  // 0.3 * 2000 + 0.7 * 1000
    EXPECT_DOUBLE_EQ(s.bytes_up_per_sec, 0.7 * 250.0);

    // A counter that dropped from 5000 to 1200 counts 1200 for the interval.
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 5000, 0}}));
    // Selecting again, even the same interface, takes a fresh baseline of 5000 and drops the
    // smoothing history. Otherwise the 1200 below would come out blended with the earlier 1300.
    net.setInterface("eth0");
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 1200, 0}}));
    advance(milliseconds(1000));
    EXPECT_DOUBLE_EQ(net.getSpeed().bytes_down_per_sec, 1200.0);
}

TEST_F(NetworkSampling, CallsCloserThanATenthOfASecondChangeNothing) {
    NetworkService net(tree.root(), clock.fn());
    net.setInterface("eth0");
    tree.write("proc/net/dev", netDev({{"eth0", 1000, 0}}));
    advance(milliseconds(1000));
    const NetworkSpeed first = net.getSpeed();
    ASSERT_DOUBLE_EQ(first.bytes_down_per_sec, 1000.0);

    tree.write("proc/net/dev", netDev({{"eth0", 9000, 0}}));
    advance(milliseconds(50));
    const NetworkSpeed second = net.getSpeed();
    EXPECT_EQ(second.bytes_down_per_sec, first.bytes_down_per_sec);
    EXPECT_EQ(second.bytes_up_per_sec, first.bytes_up_per_sec);

    // The guarded call left the previous reading in place: this interval
    // runs from the first call and covers all 8000 bytes.
    advance(milliseconds(950));
    // The interval is 50 + 950 ms, one full second, so the new rate is 8000 and the blend 3100.
    // Had the early call moved the baseline, those bytes would be lost.
    EXPECT_DOUBLE_EQ(net.getSpeed().bytes_down_per_sec, 0.3 * 8000.0 + 0.7 * 1000.0);

    // On the real clock, a call right after construction is guarded too.
    NetworkService real(tree.root());
    EXPECT_EQ(real.getSpeed().bytes_down_per_sec, 0.0);
}

TEST_F(NetworkSampling, LoopbackIsNeverCounted) {
    NetworkService all(tree.root(), clock.fn());
    // An empty name selects the sum over all interfaces except loopback.
    all.setInterface("");
    NetworkService lo(tree.root(), clock.fn());
    lo.setInterface("lo");
    tree.write("proc/net/dev", netDev({{"lo", 900000, 900000}, {"eth0", 100, 0}}));
    advance(milliseconds(1000));
    EXPECT_DOUBLE_EQ(all.getSpeed().bytes_down_per_sec, 100.0);
    // The clock has not moved since the line above, so this call falls under the tenth-of-a-second
    // guard and returns the same reading, now checked for the other direction.
    EXPECT_DOUBLE_EQ(all.getSpeed().bytes_up_per_sec, 0.0);
    // Loopback reads 0 even when selected by name, although its counters rose by 900000.
    EXPECT_DOUBLE_EQ(lo.getSpeed().bytes_down_per_sec, 0.0);
}

TEST_F(NetworkSampling, AllInterfacesSurviveInterfacesComingAndGoing) {
    // Larger than 32 bits can hold, so a counter narrowed on the way would show up here too.
    constexpr uint64_t kLifetime = 5'000'000'000;  // bytes a VPN tunnel moved before
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 1'000'000, 0}, {"tun0", kLifetime, kLifetime}}));
    NetworkService net(tree.root(), clock.fn());
    net.setInterface("");

    // The tunnel vanishes: only eth0's 1000 bytes moved, no spike.
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"eth0", 1'001'000, 0}}));
    advance(milliseconds(1000));
    NetworkSpeed s = net.getSpeed();
    EXPECT_DOUBLE_EQ(s.bytes_down_per_sec, 1000.0);
    EXPECT_DOUBLE_EQ(s.bytes_up_per_sec, 0.0);

    // It comes back with its lifetime counters: nothing in its first interval.
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"tun0", kLifetime, kLifetime}, {"eth0", 1'002'000, 0}}));
    advance(milliseconds(1000));
    s = net.getSpeed();
    EXPECT_DOUBLE_EQ(s.bytes_down_per_sec, 1000.0);
    EXPECT_DOUBLE_EQ(s.bytes_up_per_sec, 0.0);

    // From then on it counts, and a restarted counter counts its new value.
    tree.write("proc/net/dev", netDev({{"lo", 0, 0}, {"tun0", 300, 100}, {"eth0", 1'003'000, 0}}));
    advance(milliseconds(1000));
    s = net.getSpeed();
    // eth0 adds 1000 bytes and the restarted tunnel 300, which makes 1300 before blending.
    EXPECT_DOUBLE_EQ(s.bytes_down_per_sec, 0.3 * 1300.0 + 0.7 * 1000.0);
    // The previous upload rate was 0, so the new one is taken raw; blending would give 30.
    // Download is blended in the same call, so each direction is smoothed on its own.
    EXPECT_DOUBLE_EQ(s.bytes_up_per_sec, 100.0);
}

TEST_F(NetworkSampling, UnreadableCountersDecayTowardZero) {
    NetworkService net(tree.root(), clock.fn());
    net.setInterface("eth0");
    tree.write("proc/net/dev", netDev({{"eth0", 1000, 0}}));
    advance(milliseconds(1000));
    ASSERT_DOUBLE_EQ(net.getSpeed().bytes_down_per_sec, 1000.0);

    tree.remove("proc/net/dev");
    advance(milliseconds(1000));
    // A failed read counts as a rate of 0 and is blended as usual: 0.3 * 0 + 0.7 * 1000. The
    // selection survives it.
    EXPECT_DOUBLE_EQ(net.getSpeed().bytes_down_per_sec, 700.0);
    EXPECT_EQ(net.selectedInterface(), "eth0");
}

TEST(NetworkRealMachine, InterfacesAndRatesArePlausible) {
    // The counters are real but time is not: the clock jumps a second without waiting, so the test
    // needs no sleep.
    ManualClock clock;
    NetworkService net("/", clock.fn());
    std::vector<NetInterface> list = net.listInterfaces();
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_NE(list[i].name, "lo");
        EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + list[i].name)) << list[i].name;
        if (i > 0) {
            // Once a down interface appears, no up one may follow. Received bytes are ordered only
            // within the same state, so they are compared only when both neighbours agree.
            EXPECT_TRUE(list[i - 1].is_up || !list[i].is_up);
            if (list[i - 1].is_up == list[i].is_up) {
                EXPECT_GE(list[i - 1].rx_bytes, list[i].rx_bytes);
            }
        }
    }
    if (!list.empty() && list[0].is_up) {
        EXPECT_EQ(net.selectedInterface(), list[0].name);
    } else {
        EXPECT_EQ(net.selectedInterface(), "");
    }

    // The selected name is copied into the list before setInterface changes it. The empty string
    // adds a pass over all interfaces.
    for (const std::string& sel : {net.selectedInterface(), std::string()}) {
        net.setInterface(sel);
        clock.now += std::chrono::seconds(1);
        NetworkSpeed s = net.getSpeed();
        for (double rate : {s.bytes_up_per_sec, s.bytes_down_per_sec}) {
            EXPECT_TRUE(std::isfinite(rate));
            EXPECT_GE(rate, 0.0);
            EXPECT_LT(rate, 1e11);  // beyond any link in one second
        }
    }
}

}  // namespace
