#include "cli/error_line.hpp"

#include <array>

#include "cli/cmd_sync.hpp"
#include "cli/text.hpp"
#include "git/runner.hpp"

namespace quenvar::cli {

namespace {

// The text cleaned for the terminal on one line: every line break is one
// space. The message's own line drops the spaces a final break left behind;
// a file name keeps its spaces, which are part of it.
std::string one_line(std::string_view raw, bool trim_end) {
  const std::string text = git::lossy_utf8(raw);
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // one break, one space
      flat.push_back(' ');
    } else if (c == '\n' || c == '\v' || c == '\f') {
      flat.push_back(' ');
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      flat.push_back(' ');
      i += 2;
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {  // NEL
      flat.push_back(' ');
      i += 1;
    } else {
      flat.push_back(c);
    }
  }
  std::string line = terminal_line(flat);
  while (trim_end && !line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The last lines that some console errors add on purpose, after the message:
// a fixed hint, or a label followed by names from outside (which stay on
// that one line). Written as the handlers write them: the conflict choice
// (cmd_conflicts), the reviewers a request needs (cmd_reviews) and the
// project to pick (project_selection).
constexpr std::array<std::string_view, 1> kFinalHints = {
    "\nUsa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»).",
};
constexpr std::array<std::string_view, 2> kFinalLabels = {"\nPueden revisar: ", "\nTus proyectos: "};

// Splits off the clash list that report_git_outcome appends: the text ends
// with "\nArchivos afectados:", at least one "\n  - {path}" and "\n{hint}".
// Paths were put on one line each there, so the last such heading followed by
// list lines up to the hint is the program's own. Returns the position of the
// heading's line feed, or npos when the text does not end with such a list.
std::size_t clash_list_start(std::string_view text) {
  const std::string hint_line = "\n" + std::string(kConflictHint);
  if (!text.ends_with(hint_line)) return std::string_view::npos;
  const std::string_view body = text.substr(0, text.size() - hint_line.size());
  const std::string heading = "\n" + std::string(kAffectedFiles) + "\n  - ";
  const std::size_t start = body.rfind(heading);
  if (start == std::string_view::npos) return std::string_view::npos;
  std::string_view items = body.substr(start + heading.size() - 5);  // from the first "\n  - "
  while (!items.empty()) {
    if (!items.starts_with("\n  - ")) return std::string_view::npos;
    items.remove_prefix(5);
    const std::size_t next = items.find('\n');
    items.remove_prefix(next == std::string_view::npos ? items.size() : next);
  }
  return start;
}

std::string with_clash_list(std::string_view text, std::size_t list) {
  std::string out = one_line(text.substr(0, list), true);
  out += '\n';
  out += kAffectedFiles;
  std::string_view items = text.substr(list + 1 + kAffectedFiles.size());
  items.remove_suffix(1 + kConflictHint.size());
  while (!items.empty()) {
    items.remove_prefix(5);  // "\n  - "
    const std::size_t next = items.find('\n');
    out += "\n  - ";
    out += one_line(items.substr(0, next), false);
    items.remove_prefix(next == std::string_view::npos ? items.size() : next);
  }
  out += '\n';
  out += kConflictHint;
  return out;
}

}  // namespace

std::string console_error_text(std::string_view text) {
  if (const std::size_t list = clash_list_start(text); list != std::string_view::npos) {
    return with_clash_list(text, list);
  }
  for (const auto hint : kFinalHints) {
    if (text.ends_with(hint)) {
      return one_line(text.substr(0, text.size() - hint.size()), true) + std::string(hint);
    }
  }
  for (const auto label : kFinalLabels) {
    if (const std::size_t at = text.rfind(label); at != std::string_view::npos) {
      // What follows the label is one line whatever it holds; the label is
      // the last one in the text, so nothing after it can add another.
      return one_line(text.substr(0, at), true) + std::string(label) +
             one_line(text.substr(at + label.size()), true);
    }
  }
  return one_line(text, true);
}

}  // namespace quenvar::cli
