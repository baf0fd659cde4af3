// "#RRGGBB" colour text as cairo wants it.
#pragma once

#include <string>

// "#RRGGBB" (the "#" optional) to three channels in 0..1; unreadable text
// gives black.
void parseHex(const std::string& hex, double& r, double& g, double& b);
