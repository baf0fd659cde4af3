// Arithmetic on the kernel's running counters (CPU ticks, memory and swap
// figures), which can step backwards between two readings.
#pragma once

#include <cstdint>

namespace countermath {

// Saturating difference of two counters: 0 when the counter went backwards.
inline uint64_t saturatingSub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace countermath
