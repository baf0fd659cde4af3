/*
 * Reads the text as one hexadecimal number and takes the channels from its low 24 bits, so
 * "#ff8000" gives 1.0, about 0.502 and 0.
 */
#include "panel/hex_color.h"

#include <charconv>
#include <system_error>

void parseHex(const std::string& hex, double& r, double& g, double& b) {
    const char* first = hex.data();
    const char* last = first + hex.size();
    if (first != last && *first == '#') ++first;
    unsigned long long v = 0;
    if (std::from_chars(first, last, v, 16).ec != std::errc()) v = 0;
    r = static_cast<double>((v >> 16) & 0xff) / 255.0;
    g = static_cast<double>((v >> 8) & 0xff) / 255.0;
    b = static_cast<double>(v & 0xff) / 255.0;
}
