// The PNG encoder of the label images: straight RGBA rows, no row filter.
#pragma once

#include <cairo.h>

#include <vector>

// Encodes an ARGB32 image surface as PNG (no row filter; zlib level 1, or
// stored blocks without compress) into out, reusing its capacity. False when
// the surface cannot be encoded.
bool encodeLabelPng(cairo_surface_t* surface, std::vector<unsigned char>& out, bool compress = true);
