#include "cli/text.hpp"

#include "git/runner.hpp"
#include "git/workflows.hpp"

namespace quenvar::cli {

namespace {

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Control strings that run up to a terminator: OSC, DCS, SOS, PM and APC.
bool opens_control_string(char32_t c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }
bool is_c1_control_string(char32_t c) { return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F; }

// Position after a control string that starts at `pos`: its terminator is BEL,
// ESC "\" or the C1 string terminator; an unterminated one runs to the end.
std::size_t skip_control_string(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const DecodedChar ch = decode_char(text, pos);
    if (ch.code == 0x07 || ch.code == 0x9C) return pos + ch.size;
    if (ch.code == 0x1B && pos + 1 < text.size() && text[pos + 1] == '\\') return pos + 2;
    pos += ch.size;
  }
  return pos;
}

// Position after the parameters and the final byte of a CSI sequence.
std::size_t skip_csi(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x40 && b <= 0x7E) return pos + 1;
    if (b < 0x20 || b >= 0x80) return pos;  // broken sequence: stop before the stray byte
    ++pos;
  }
  return pos;
}

// Position after an escape sequence whose ESC is at `pos`.
std::size_t skip_escape(std::string_view text, std::size_t pos) {
  ++pos;
  if (pos >= text.size()) return pos;
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b == '[') return skip_csi(text, pos + 1);
  if (opens_control_string(b)) return skip_control_string(text, pos + 1);
  std::size_t p = pos;
  while (p < text.size() && static_cast<unsigned char>(text[p]) >= 0x20 && static_cast<unsigned char>(text[p]) <= 0x2F) {
    ++p;
  }
  if (p < text.size() && static_cast<unsigned char>(text[p]) >= 0x30 && static_cast<unsigned char>(text[p]) <= 0x7E) {
    return p + 1;
  }
  return pos;  // a lone ESC: only it goes
}

std::string clean(std::string_view raw, bool one_line) {
  const std::string text = git::lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar ch = decode_char(text, pos);
    if (ch.code == 0x1B) {
      pos = skip_escape(text, pos);
      continue;
    }
    if (ch.code == 0x9B) {
      pos = skip_csi(text, pos + ch.size);
      continue;
    }
    if (is_c1_control_string(ch.code)) {
      pos = skip_control_string(text, pos + ch.size);
      continue;
    }
    if (ch.code == '\n' || ch.code == '\t') {
      out.push_back(one_line ? ' ' : static_cast<char>(ch.code));
    } else if (ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F) || is_bidi_control(ch.code)) {
      // dropped
    } else {
      out.append(text, pos, ch.size);
    }
    pos += ch.size;
  }
  return out;
}

}  // namespace

DecodedChar decode_char(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (pos + size > text.size()) return {0xFFFD, 1};
  char32_t code = b0 & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < size; ++i) code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return {code, size};
}

std::string lower_text(std::string_view text) { return git::lower_text(git::lossy_utf8(text)); }

std::size_t char_count(std::string_view text) {
  const std::string valid = git::lossy_utf8(text);
  std::size_t count = 0;
  for (const char c : valid) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = char_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

std::string terminal_text(std::string_view text) { return clean(text, false); }

std::string terminal_line(std::string_view text) { return clean(text, true); }

}  // namespace quenvar::cli
