/*
 * Turns the byte counters of /proc/net/dev into smoothed upload and download rates. readBytes()
 * parses the table and sums the selected interfaces, or every listed one when the selection is
 * empty; getSpeed() compares that sum with the previous reading and divides by the time between
 * them. The previous counters, their time and the smoothed rates are shared state: setInterface()
 * restarts all of them, and the constructor calls it, so a baseline exists before the first
 * getSpeed(). listInterfaces() reads into its own buffers and leaves that baseline alone.
 */
#include "measure/network_service.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/file_util.h"
#include "platform/text_util.h"

void parseNetDev(std::string_view text, std::vector<NetDevEntry>& out) {
    out.clear();
    size_t pos = 0;
    int line_no = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        if (++line_no <= 2) continue;  // the two column-header lines

        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        if (name == "lo") continue;

        // For "eth0: 100 1 0 0 0 0 0 0 200 2", column 0 gives rx = 100 and column 8 gives tx =
        // 200. A line that breaks off early is still listed, with the numbers read so far.
        NetDevEntry e;
        // A view into text, so entries are valid only while the caller keeps that buffer
        // unchanged.
        e.name = name;
        size_t p = colon + 1;
        // Receive bytes, seven more receive columns, then transmit bytes.
        for (int column = 0; column < 9; ++column) {
            auto v = textutil::parseU64(line, p);
            if (!v) break;
            if (column == 0) e.rx = *v;
            if (column == 8) e.tx = *v;
        }
        out.push_back(e);
    }
}

namespace {

bool hasHighBytes(std::string_view s) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast the comparison would
    // never hold.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A counter that became smaller was restarted (the interface was re-created):
// everything it holds now was counted in this interval.
uint64_t counterDelta(uint64_t now, uint64_t before) { return now < before ? now : now - before; }

}  // namespace

NetworkService::NetworkService(std::string root)
    : NetworkService(std::move(root), [] { return std::chrono::steady_clock::now(); }) {}

NetworkService::NetworkService(std::string root, Clock clock)
    : root_(std::move(root)), net_dev_path_(fileutil::underRoot(root_, "/proc/net/dev")), clock_(std::move(clock)) {
    // The list has running interfaces first, so if its front is down, all are. The name then stays
    // empty, which selects every interface.
    std::vector<NetInterface> list = listInterfaces();
    std::string initial;
    if (!list.empty() && list.front().is_up) initial = list.front().name;
    setInterface(initial);
}

bool NetworkService::selects(std::string_view kernel_name) const {
    if (kernel_name == selected_iface_) return true;
    // Names leave this service as valid UTF-8, so a chosen name may be the
    // cleaned form of the kernel's bytes.
    return hasHighBytes(kernel_name) && textutil::sanitizeUtf8(kernel_name) == selected_iface_;
}

// In the single-interface case cur_ifaces_ stays empty, and a selected interface missing from the
// table gives a sum of zero.
NetworkService::NetBytes NetworkService::readBytes() {
    NetBytes sum;
    cur_ifaces_.clear();
    net_dev_file_.read(buf_);
    parseNetDev(buf_, entries_);
    const bool all = selected_iface_.empty();
    for (const NetDevEntry& e : entries_) {
        if (!all && !selects(e.name)) continue;
        sum.rx += e.rx;
        sum.tx += e.tx;
        if (all) cur_ifaces_.push_back(IfaceCounters{std::string(e.name), e.rx, e.tx});
    }
    return sum;
}

// With eth0 going from 1000 to 1500 and a new wlan0 at 9000, the result is 500. Subtracting plain
// sums would report 9500.
NetworkService::NetBytes NetworkService::allInterfacesDelta() const {
    NetBytes d;
    for (size_t i = 0; i < cur_ifaces_.size(); ++i) {
        const IfaceCounters& cur = cur_ifaces_[i];
        const IfaceCounters* prev = nullptr;
        // The table usually keeps its order, so the same position is tried first; the search by
        // name runs only when positions have shifted.
        if (i < prev_ifaces_.size() && prev_ifaces_[i].name == cur.name) {
            prev = &prev_ifaces_[i];
        } else {
            for (const IfaceCounters& p : prev_ifaces_) {
                if (p.name == cur.name) {
                    prev = &p;
                    break;
                }
            }
        }
        // An interface seen for the first time has no baseline yet; its
        // lifetime counters are not traffic of this interval.
        if (!prev) continue;
        d.rx += counterDelta(cur.rx, prev->rx);
        d.tx += counterDelta(cur.tx, prev->tx);
    }
    return d;
}

NetworkSpeed NetworkService::getSpeed() {
    const auto now = clock_();
    const double elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - prev_time_).count()) / 1e9;
    NetworkSpeed speed;
    // Too short an interval would magnify noise or divide by zero. The baseline stays untouched,
    // so the next call measures over the whole time since the last real reading.
    if (elapsed < 0.1) {
        speed.bytes_up_per_sec = smoothed_up_;
        speed.bytes_down_per_sec = smoothed_down_;
        return speed;
    }

    const NetBytes bytes = readBytes();
    NetBytes delta;
    if (selected_iface_.empty()) {
        // Per interface, so one that vanished or appeared moves no bytes.
        delta = allInterfacesDelta();
    } else {
        delta.rx = counterDelta(bytes.rx, prev_rx_);
        delta.tx = counterDelta(bytes.tx, prev_tx_);
    }
    const double raw_down = static_cast<double>(delta.rx) / elapsed;
    const double raw_up = static_cast<double>(delta.tx) / elapsed;
    // Zero means no history, so the first rate is taken whole instead of creeping up from nothing.
    // After that a new rate weighs 0.3: from 100, a raw 200 gives 0.3 * 200 + 0.7 * 100 = 130.
    smoothed_up_ = smoothed_up_ == 0.0 ? raw_up : alpha_ * raw_up + (1.0 - alpha_) * smoothed_up_;
    smoothed_down_ = smoothed_down_ == 0.0 ? raw_down : alpha_ * raw_down + (1.0 - alpha_) * smoothed_down_;

    prev_time_ = now;
    prev_rx_ = bytes.rx;
    prev_tx_ = bytes.tx;
    // Swapping reuses both vectors' storage. cur_ifaces_ now holds the older counters, which
    // readBytes() clears before filling it again.
    prev_ifaces_.swap(cur_ifaces_);

    speed.bytes_up_per_sec = smoothed_up_;
    speed.bytes_down_per_sec = smoothed_down_;
    return speed;
}

// The selection must change before readBytes(), which filters by it. Counters, time and rates are
// then replaced together, so the old interface's traffic can't show up as speed of the new one. An
// empty name selects all interfaces.
void NetworkService::setInterface(const std::string& name) {
    selected_iface_ = name;
    const NetBytes bytes = readBytes();
    prev_rx_ = bytes.rx;
    prev_tx_ = bytes.tx;
    prev_ifaces_.swap(cur_ifaces_);
    prev_time_ = clock_();
    smoothed_up_ = 0.0;
    smoothed_down_ = 0.0;
}

std::vector<NetInterface> NetworkService::listInterfaces() const {
    std::string text;
    fileutil::readFile(net_dev_path_, text);
    // These entries point into text, which therefore has to outlive the loop below.
    std::vector<NetDevEntry> entries;
    parseNetDev(text, entries);

    std::vector<NetInterface> list;
    list.reserve(entries.size());
    std::string buf;
    for (const NetDevEntry& e : entries) {
        NetInterface ni;
        ni.name = textutil::sanitizeUtf8(e.name);
        // The path needs the kernel's own bytes; the sanitized name might not match the directory.
        const std::string dir = fileutil::underRoot(root_, std::string("/sys/class/net/").append(e.name));
        // A missing file or any state word other than "up" counts as down.
        ni.is_up = fileutil::readFile(dir + "/operstate", buf) && textutil::firstWord(buf) == "up";
        if (fileutil::readFile(dir + "/statistics/rx_bytes", buf)) {
            size_t pos = 0;
            ni.rx_bytes = textutil::parseU64(buf, pos).value_or(0);
        }
        list.push_back(std::move(ni));
    }
    // Running interfaces come first, then those that received most; the constructor takes its
    // default from the front.
    std::sort(list.begin(), list.end(), [](const NetInterface& a, const NetInterface& b) {
        if (a.is_up != b.is_up) return a.is_up;
        return a.rx_bytes > b.rx_bytes;
    });
    return list;
}

std::string NetworkSpeed::format(double bytesPerSec) {
    constexpr double kKiB = 1024.0, kMiB = 1048576.0, kGiB = 1073741824.0;
    // Room for the largest double: divided by kGiB it still prints about 300 digits.
    char buf[400];
    const double v = bytesPerSec;
    // Written as a negation so that NaN and negative values also end up here. Anything below 1024
    // shows as "0K".
    if (!(v >= kKiB)) {
        std::snprintf(buf, sizeof buf, "0K");
    } else if (v < kMiB) {
        const double k = v / kKiB;  // below 1024, so the whole number fits an int
        // One decimal below ten, whole units above, cut rather than rounded: 1536 gives "1.5K" and
        // 20000 gives "19K".
        if (k < 10) std::snprintf(buf, sizeof buf, "%.1fK", k);
        else std::snprintf(buf, sizeof buf, "%dK", static_cast<int>(k));
    } else if (v < kGiB) {
        const double m = v / kMiB;
        if (m < 10) std::snprintf(buf, sizeof buf, "%.1fM", m);
        else std::snprintf(buf, sizeof buf, "%dM", static_cast<int>(m));
    } else {
        std::snprintf(buf, sizeof buf, "%.1fG", v / kGiB);
    }
    std::string s = buf;
    // Pads on the left to five characters, so "1.5K" becomes " 1.5K"; longer text is not cut.
    if (s.size() < 5) s.insert(0, 5 - s.size(), ' ');
    return s;
}
