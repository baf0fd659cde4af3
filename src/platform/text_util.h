// Small parsing helpers shared by the parsers of /proc and /sys texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textutil {

// Skips blanks and tabs from pos.
void skipSpaces(std::string_view s, size_t& pos);

// Reads an unsigned decimal number at pos (after skipping blanks and tabs).
// Returns nullopt when no digit stands there; saturates at UINT64_MAX.
std::optional<uint64_t> parseU64(std::string_view s, size_t& pos);

// Reads a signed decimal number at pos (after skipping white space).
std::optional<int64_t> parseI64(std::string_view s, size_t& pos);

// Takes the line that starts at pos (without its '\n') and moves pos past
// it; false once pos has reached the end of s.
inline bool nextLine(std::string_view s, size_t& pos, std::string_view& line) {
    if (pos >= s.size()) return false;
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    line = s.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// The first line of s (without its line end).
std::string_view firstLine(std::string_view s);

// The first white-space separated word of s.
std::string_view firstWord(std::string_view s);

// Returns s with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, so names from the kernel can go into widgets and files safely.
std::string sanitizeUtf8(std::string_view s);

// Outside text (a process or card name, the CPU model) made fit for one line
// of a label: valid UTF-8, with every control character (C0, DEL, C1), the
// Unicode line and paragraph separators and the controls of text direction
// shown as a blank. Pass the result to
// a plain-text setter, never to markup.
std::string displayText(std::string_view s);

}  // namespace textutil
