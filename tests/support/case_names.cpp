/*
 * Turns any text into a name made of ASCII letters, digits and underscores. The text is scanned
 * left to right. Plain letters and digits are copied. Accented Spanish letters are matched as
 * their UTF-8 byte sequences and replaced by the base letter. Listed signs become whole words,
 * separators become a single underscore, and any other byte becomes xHH. The vector overload
 * converts each element the same way and joins the results with underscores.
 */
#include "support/case_names.hpp"

#include <array>
#include <utility>

namespace quenvar::testing {

namespace {

// Letters that join the word they are in.
constexpr std::array<std::pair<std::string_view, char>, 14> kAccented = {{
    {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'},
    {"Á", 'A'}, {"É", 'E'}, {"Í", 'I'}, {"Ó", 'O'}, {"Ú", 'U'}, {"Ü", 'U'}, {"Ñ", 'N'},
}};

// Signs that stand as words of their own.
constexpr std::array<std::pair<char, std::string_view>, 7> kSigns = {{
    {'-', "dash"}, {'+', "plus"}, {'/', "slash"}, {'=', "equals"}, {'?', "question"},
    {'\n', "newline"}, {'\r', "return"},
}};

constexpr std::string_view kSeparators = " \t.,:;_'\"";

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string case_name(std::string_view text) {
  std::string name;
  // An underscore is added only after something that does not already end in one, so runs of
  // separators collapse and the name never starts with '_'.
  const auto separate = [&name] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  const auto word = [&](std::string_view w) {
    separate();
    name += w;
    separate();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    bool done = false;
    // Accented letters are tried before signs and hex, so their multi-byte sequence is consumed
    // whole instead of being written byte by byte as xHH.
    for (const auto& [letter, base] : kAccented) {
      if (text.substr(i).starts_with(letter)) {
        name += base;
        i += letter.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    for (const auto& [sign, spelled] : kSigns) {
      if (c == static_cast<unsigned char>(sign)) {
        word(spelled);
        done = true;
        break;
      }
    }
    if (!done) {
      if (kSeparators.find(static_cast<char>(c)) != std::string_view::npos) {
        separate();
      } else {
        constexpr std::string_view kHex = "0123456789ABCDEF";
        // A byte outside every table becomes its own word. For example, "a@b" gives "a", then
        // "_x40_", then "b", which is "a_x40_b".
        word(std::string{'x', kHex[c >> 4], kHex[c & 0xF]});
      }
    }
    ++i;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  // Trailing underscores are stripped first, so text made only of separators also ends up as
  // "empty".
  return name.empty() ? "empty" : name;
}

std::string case_name(const std::vector<std::string>& words) {
  // Each word is converted on its own, so an empty word contributes "empty" and "-v" gives
  // "dash_v".
  if (words.empty()) return "none";
  std::string name;
  for (const auto& w : words) {
    if (!name.empty()) name += '_';
    name += case_name(w);
  }
  return name;
}

}  // namespace quenvar::testing
