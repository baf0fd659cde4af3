// The settings file: any text loads, and what save() would write loads back
// to the same choices.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz_util.h"

namespace {

// The color lines come from a hash map, so their order is not fixed: compare
// them as a sorted list and everything before them as text.
std::pair<std::string, std::vector<std::string>> normalise(const std::string& text) {
    const std::string marker = "\n[colors]\n";
    size_t at = text.find(marker);
    FUZZ_CHECK(at != std::string::npos);
    std::vector<std::string> colors;
    size_t pos = at + marker.size();
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        colors.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    std::sort(colors.begin(), colors.end());
    return {text.substr(0, at), colors};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The constructor reads the real file first: give it none.
    setenv("XDG_CONFIG_HOME", "/nonexistent/trevanto-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Settings first;
    first.loadText(std::string(fuzzText(data, size)));
    std::string saved = first.serialize();

    Settings second;
    second.loadText(saved);
    FUZZ_CHECK(normalise(second.serialize()) == normalise(saved));
    FUZZ_CHECK(second.theme() == "auto" || second.theme() == "light" || second.theme() == "dark");
    return 0;
}
