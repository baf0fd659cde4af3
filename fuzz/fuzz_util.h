// Shared bits of the fuzz targets: the input as text, and a check that ends
// the run with a crash (so libFuzzer keeps the input) when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

inline std::string_view fuzzText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// True when view lies inside text (an empty view anywhere counts).
inline bool viewInside(std::string_view view, std::string_view text) {
    if (view.empty()) return true;
    return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
}

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
