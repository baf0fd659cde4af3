// /proc/self/mountinfo: the mounts, and the block filesystems picked from them.
#include <vector>

#include "fuzz_util.h"
#include "measure/disk_service.h"

// Parses any input as mountinfo text, checks each mount's fields against it, then checks that the
// picked filesystems are block filesystems.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzzText(data, size);
    std::vector<MountEntry> mounts;
    parseMountinfo(text, mounts);
    for (const auto& m : mounts) {
        FUZZ_CHECK(viewInside(m.device, text));
        FUZZ_CHECK(viewInside(m.fs_type, text));
        FUZZ_CHECK(viewInside(m.source, text));
        FUZZ_CHECK(!m.mount_point.empty() && m.mount_point.size() <= text.size());
        FUZZ_CHECK(m.device.find(':') != std::string_view::npos);
    }
    const std::vector<MountEntry> picked = pickFilesystems(mounts);
    FUZZ_CHECK(picked.size() <= mounts.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        FUZZ_CHECK(isBlockFilesystem(picked[i].fs_type));
        // Compares each pick with all earlier ones, for three picks 1-0, 2-0 and 2-1, so a device
        // may appear only once.
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(picked[j].device != picked[i].device);
    }
    return 0;
}
