#include "platform/text_util.h"

#include <limits>

namespace textutil {

void skipSpaces(std::string_view s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

std::optional<uint64_t> parseU64(std::string_view s, size_t& pos) {
    // Work on a local index: this runs for every number of every /proc file.
    size_t p = pos;
    const size_t n = s.size();
    while (p < n && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= n || s[p] < '0' || s[p] > '9') {
        pos = p;
        return std::nullopt;
    }
    uint64_t v = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; p < n && s[p] >= '0' && s[p] <= '9'; ++p) {
        uint64_t d = static_cast<uint64_t>(s[p] - '0');
        v = (v > (kMax - d) / 10) ? kMax : v * 10 + d;
    }
    pos = p;
    return v;
}

std::optional<int64_t> parseI64(std::string_view s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    bool neg = false;
    size_t p = pos;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) {
        neg = s[p] == '-';
        ++p;
    }
    auto mag = parseU64(s.substr(0), p);
    if (!mag) return std::nullopt;
    pos = p;
    constexpr uint64_t kLim = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (neg) return *mag > kLim ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*mag);
    return *mag > kLim ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(*mag);
}

std::string_view firstLine(std::string_view s) {
    auto nl = s.find('\n');
    return nl == std::string_view::npos ? s : s.substr(0, nl);
}

std::string_view firstWord(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    size_t e = b;
    while (e < s.size() && !(s[e] == ' ' || s[e] == '\t' || s[e] == '\n' || s[e] == '\r')) ++e;
    return s.substr(b, e - b);
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

namespace {
// The last two bytes of a three-byte form E2 xx yy that is a line or
// paragraph separator (U+2028, U+2029) or a control of text direction
// (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069): a name holding one could
// turn the text around it.
bool isSeparatorOrBidi(char b1, char b2) {
    auto x = static_cast<unsigned char>(b1), y = static_cast<unsigned char>(b2);
    if (x == 0x80) return y == 0x8E || y == 0x8F || (y >= 0xA8 && y <= 0xAE);
    return x == 0x81 && y >= 0xA6 && y <= 0xA9;
}

// The length in bytes of the character at i when it is one that must not
// reach a label (a C0 or C1 control, DEL, a line or paragraph separator, a
// direction control, the Arabic letter mark), else 0. sanitizeUtf8 left only
// valid sequences, so a lead byte is followed by its continuation bytes.
size_t controlLength(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return 2;  // U+0080..U+009F
    if (c == 0xE2 && i + 2 < s.size() && isSeparatorOrBidi(s[i + 1], s[i + 2])) return 3;
    if (c == 0xD8 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9C) return 2;  // U+061C
    return 0;
}

}  // namespace

std::string displayText(std::string_view s) {
    std::string out = sanitizeUtf8(s);
    std::string clean;
    clean.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t n = controlLength(out, i);
        if (n == 0) {
            clean.push_back(out[i]);
            continue;
        }
        clean.push_back(' ');
        i += n - 1;
    }
    return clean;
}

}  // namespace textutil
