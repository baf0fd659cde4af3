// Network throughput of one interface or of all but the loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_open_file.h"

struct NetworkSpeed {
    double bytes_up_per_sec = 0.0;
    double bytes_down_per_sec = 0.0;

    static std::string format(double bytesPerSec);
    std::string upFormatted() const { return format(bytes_up_per_sec); }
    std::string downFormatted() const { return format(bytes_down_per_sec); }
};

struct NetInterface {
    std::string name;
    bool is_up = false;
    uint64_t rx_bytes = 0;
};

// One interface line of /proc/net/dev.
struct NetDevEntry {
    std::string_view name;  // as the kernel writes it; points into the parsed text
    uint64_t rx = 0;        // bytes received
    uint64_t tx = 0;        // bytes sent
};

// The interface lines after the two header lines, in file order, without
// "lo". out is cleared first (its capacity is kept). Missing numbers are 0.
// Free of I/O.
void parseNetDev(std::string_view text, std::vector<NetDevEntry>& out);

class NetworkService {
public:
    struct NetBytes {
        uint64_t rx = 0;
        uint64_t tx = 0;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit NetworkService(std::string root = "/");
    // clock replaces the steady clock (tests drive time by hand).
    NetworkService(std::string root, Clock clock);

    NetworkSpeed getSpeed();
    void setInterface(const std::string& name);
    std::string selectedInterface() const { return selected_iface_; }
    std::vector<NetInterface> listInterfaces() const;
    // The measured interface's byte counters at the last reading: what it
    // moved since it came up (since boot, for most).
    NetBytes totals() const { return {prev_rx_, prev_tx_}; }

private:
    struct IfaceCounters {
        std::string name;
        uint64_t rx = 0;
        uint64_t tx = 0;
    };

    // Sums of the selection; with no selection it also records each
    // interface's counters in cur_ifaces_.
    NetBytes readBytes();
    // Bytes moved since prev_ifaces_, interface by interface.
    NetBytes allInterfacesDelta() const;
    bool selects(std::string_view kernel_name) const;

    std::string root_;
    std::string net_dev_path_;
    fileutil::KeptOpenFile net_dev_file_{net_dev_path_};  // read on every measurement
    Clock clock_;
    std::string buf_;
    std::vector<NetDevEntry> entries_;
    std::vector<IfaceCounters> prev_ifaces_;
    std::vector<IfaceCounters> cur_ifaces_;
    std::string selected_iface_;
    uint64_t prev_rx_ = 0;
    uint64_t prev_tx_ = 0;
    std::chrono::steady_clock::time_point prev_time_{};
    double smoothed_up_ = 0.0;
    double smoothed_down_ = 0.0;
    static constexpr double alpha_ = 0.3;
};
