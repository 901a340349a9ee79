#pragma once
// Text helpers of the console program: Unicode lower case for words and
// names, widths counted in characters for the aligned columns, and the
// cleaning of text that comes from the server or from other people before it
// reaches the user's terminal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::cli {

// Full Unicode lower case (root locale, so "CORRECCIÓN" gives "corrección"
// whatever the machine's language). Invalid UTF-8 is first replaced by U+FFFD.
std::string lower_text(std::string_view text);

// One character of valid UTF-8 (what lossy_utf8 and lower_text give) at byte
// `pos`, and the bytes it takes; a sequence cut short by the end reads as
// U+FFFD of one byte.
struct DecodedChar {
  char32_t code = 0;
  std::size_t size = 1;
};
DecodedChar decode_char(std::string_view text, std::size_t pos);

// Number of characters (Unicode scalar values) of UTF-8 text; a byte that does
// not decode counts as one character.
std::size_t char_count(std::string_view text);

// `text` followed by spaces up to `width` characters; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// `texts` with `separator` between them; empty texts at the start leave no
// separator behind.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Text from outside (the server, other users, git) made harmless for a
// terminal: invalid UTF-8 becomes U+FFFD; escape sequences (CSI, OSC, DCS and
// the other two-byte ones) are removed whole; every other C0 control but tab
// and line feed, DEL, the C1 controls and the explicit bidirectional controls
// (which can make a name read differently from what it is) are removed.
std::string terminal_text(std::string_view text);

// The same for a text that must stay on one line: line feeds and tabs become
// single spaces.
std::string terminal_line(std::string_view text);

}  // namespace quenvar::cli
