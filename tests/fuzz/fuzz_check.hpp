#pragma once
// What the fuzz targets share: a check that stops the run with the failed
// condition (libFuzzer then saves the input; the replay names it), and the
// properties every reader's output must have, written here independently of
// the code under test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) ::quenvar::fuzz::check_failed(#condition, __FILE__, __LINE__); \
  } while (0)

namespace quenvar::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One decoded character of well-formed UTF-8, or nothing at an ill-formed
// sequence (overlong forms, surrogates, values above U+10FFFF, cut short).
struct Scalar {
  char32_t code = 0;
  std::size_t size = 0;  // 0: ill-formed
};

inline Scalar next_scalar(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, code = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, code = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, code = b0 & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (pos + size > text.size()) return {};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, size};
}

inline bool valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Scalar s = next_scalar(text, pos);
    if (s.size == 0) return false;
    pos += s.size;
  }
  return true;
}

// True when valid UTF-8 text holds nothing a terminal would act on: no C0
// control (but tab and line feed where `tab_and_line_feed` allows them), no
// DEL, no C1 control, no explicit bidirectional control.
inline bool terminal_safe(std::string_view text, bool tab_and_line_feed) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Scalar s = next_scalar(text, pos);
    if (s.size == 0) return false;
    const char32_t c = s.code;
    const bool allowed_space = tab_and_line_feed && (c == '\t' || c == '\n');
    if ((c < 0x20 && !allowed_space) || (c >= 0x7F && c <= 0x9F)) return false;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    pos += s.size;
  }
  return true;
}

}  // namespace quenvar::fuzz
