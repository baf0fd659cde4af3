// Network throughput of one interface or of all but the loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct NetworkSpeed {
    double bytes_up_per_sec = 0.0;
    double bytes_down_per_sec = 0.0;

    // Static and handed the rate as an argument, so the two wrappers below print both directions
    // by the same rule.
    static std::string format(double bytesPerSec);
    std::string upFormatted() const { return format(bytes_up_per_sec); }
    std::string downFormatted() const { return format(bytes_down_per_sec); }
};

struct NetInterface {
    std::string name;
    bool is_up = false;
    uint64_t rx_bytes = 0;
};

class NetworkService {
public:
    struct NetBytes {
        uint64_t rx = 0;
        uint64_t tx = 0;
    };

    explicit NetworkService(std::string root = "/");

    NetworkSpeed getSpeed();
    void setInterface(const std::string& name);
    std::string selectedInterface() const { return selected_iface_; }
    // A const method, so listing cannot change the selection or the previous totals.
    std::vector<NetInterface> listInterfaces() const;

private:
    NetBytes readBytes();

    std::string root_;
    std::string buf_;
    std::string selected_iface_;
    // Unsigned, as is prev_tx_: subtracting a larger previous total from a smaller new one wraps
    // to a huge number instead of going negative.
    uint64_t prev_rx_ = 0;
    uint64_t prev_tx_ = 0;
    // Starts at the clock's epoch, not at the moment of construction.
    std::chrono::steady_clock::time_point prev_time_{};
    double smoothed_up_ = 0.0;
    double smoothed_down_ = 0.0;
    static constexpr double alpha_ = 0.3;
};
