#include "panel/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Cairo keeps premultiplied native-endian ARGB words; PNG wants straight RGBA.
// The division (c * 255 + a / 2) / a is done as a multiplication by
// ceil(2^32 / a), exact for every c <= a, since a divide per channel costs
// more than the rest of the conversion.
void unpremultiplyRow(const uint32_t* src, int width, unsigned char* dst) {
    static const auto kReciprocal = [] {
        std::array<uint64_t, 256> t{};
        for (uint64_t a = 1; a < 256; ++a) t[a] = ((uint64_t{1} << 32) + a - 1) / a;
        return t;
    }();
    for (int x = 0; x < width; ++x, dst += 4) {
        uint32_t p = src[x];
        uint32_t a = p >> 24;
        uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (a == 0) {
            r = g = b = 0;
        } else if (a != 255) {
            const uint64_t m = kReciprocal[a];
            r = static_cast<uint32_t>(((r * 255 + a / 2) * m) >> 32);
            g = static_cast<uint32_t>(((g * 255 + a / 2) * m) >> 32);
            b = static_cast<uint32_t>(((b * 255 + a / 2) * m) >> 32);
        }
        dst[0] = static_cast<unsigned char>(r);
        dst[1] = static_cast<unsigned char>(g);
        dst[2] = static_cast<unsigned char>(b);
        dst[3] = static_cast<unsigned char>(a);
    }
}

void putBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Appends one PNG chunk whose data are the len bytes already at the end of
// out, after room left for the length and type: fills those in and adds the
// checksum.
void closeChunk(std::vector<unsigned char>& out, size_t start, const char* type) {
    const size_t len = out.size() - start - 8;
    putBe32(&out[start], static_cast<uint32_t>(len));
    std::memcpy(&out[start + 4], type, 4);
    const uLong crc = crc32(0, &out[start + 4], static_cast<uInt>(len + 4));
    unsigned char tail[4];
    putBe32(tail, static_cast<uint32_t>(crc));
    out.insert(out.end(), tail, tail + 4);
}

// The deflate stream of the compressed images, made once and reset for each.
struct Deflater {
    z_stream z{};
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

// The zlib stream of raw as stored blocks: no search, no Huffman codes.
void appendStored(const std::vector<unsigned char>& raw, std::vector<unsigned char>& out) {
    out.push_back(0x78);
    out.push_back(0x01);
    size_t off = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - off, 65535);
        const bool last = off + n == raw.size();
        const unsigned char head[5] = {static_cast<unsigned char>(last ? 1 : 0), static_cast<unsigned char>(n),
                                       static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(~n),
                                       static_cast<unsigned char>(~n >> 8)};
        out.insert(out.end(), head, head + 5);
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(off),
                   raw.begin() + static_cast<std::ptrdiff_t>(off + n));
        off += n;
    } while (off < raw.size());
    unsigned char adler[4];
    putBe32(adler, static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()))));
    out.insert(out.end(), adler, adler + 4);
}

bool appendDeflated(const std::vector<unsigned char>& raw, std::vector<unsigned char>& out) {
    static thread_local Deflater d;
    if (!d.ready) {
        // Level 1 and no row filter: the label is small and rewritten every
        // two seconds; stronger settings cost far more time than they save.
        if (deflateInit2(&d.z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        d.ready = true;
    } else if (deflateReset(&d.z) != Z_OK) {
        return false;
    }
    const size_t start = out.size();
    out.resize(start + deflateBound(&d.z, static_cast<uLong>(raw.size())));
    d.z.next_in = const_cast<Bytef*>(raw.data());
    d.z.avail_in = static_cast<uInt>(raw.size());
    d.z.next_out = &out[start];
    d.z.avail_out = static_cast<uInt>(out.size() - start);
    const int rc = deflate(&d.z, Z_FINISH);
    out.resize(start + d.z.total_out);
    return rc == Z_STREAM_END;
}

}  // namespace

bool encodeLabelPng(cairo_surface_t* surface, std::vector<unsigned char>& out, bool compress) {
    out.clear();
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return false;
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (width <= 0 || height <= 0 || !data) return false;

    try {
        // The rows as PNG wants them: a filter byte (none), then RGBA.
        static thread_local std::vector<unsigned char> raw;
        const size_t row_bytes = static_cast<size_t>(width) * 4 + 1;
        raw.resize(row_bytes * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            unsigned char* row = &raw[row_bytes * static_cast<size_t>(y)];
            row[0] = 0;
            unpremultiplyRow(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), width, row + 1);
        }

        static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        out.insert(out.end(), kSignature, kSignature + 8);
        size_t start = out.size();
        out.resize(start + 8 + 13);
        unsigned char* ihdr = &out[start + 8];
        putBe32(ihdr, static_cast<uint32_t>(width));
        putBe32(ihdr + 4, static_cast<uint32_t>(height));
        ihdr[8] = 8;   // bits per channel
        ihdr[9] = 6;   // RGBA
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filters (each row says "none")
        ihdr[12] = 0;  // not interlaced
        closeChunk(out, start, "IHDR");

        start = out.size();
        out.resize(start + 8);
        if (compress) {
            if (!appendDeflated(raw, out)) {
                out.clear();
                return false;
            }
        } else {
            appendStored(raw, out);
        }
        closeChunk(out, start, "IDAT");
        start = out.size();
        out.resize(start + 8);
        closeChunk(out, start, "IEND");
    } catch (...) {
        out.clear();
        return false;
    }
    return true;
}
