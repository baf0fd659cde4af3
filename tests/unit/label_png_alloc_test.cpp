// The PNG encoder when memory runs out while the image bytes are collected.
// Kept in a program of its own: it replaces the global allocator.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "panel/png_writer.h"

namespace {
// Allocations of at least this many bytes fail while it is not 0.
size_t g_fail_from = 0;
}  // namespace

void* operator new(size_t size) {
    if (g_fail_from != 0 && size >= g_fail_from) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

// A failed append must end the encoding cleanly: false, nothing kept, and no
// exception left behind as if it were still being handled (what leaving a
// catch block by longjmp does).
TEST(LabelPngMemory, FailedAppendFailsTheEncodingCleanly) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400);
    // Noise does not compress, so the output has to grow past the limit.
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned v = 12345;
    for (int i = 0; i < stride * 400; ++i) {
        v = v * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>(v >> 16);
    }
    cairo_surface_mark_dirty(s);

    std::vector<unsigned char> out;
    out.reserve(1024);
    g_fail_from = 64 * 1024;
    const bool ok = encodeLabelPng(s, out);
    g_fail_from = 0;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(std::current_exception(), nullptr);

    // And the encoder still works afterwards.
    EXPECT_TRUE(encodeLabelPng(s, out));
    EXPECT_FALSE(out.empty());
    cairo_surface_destroy(s);
}
