#pragma once
// The Gitea Actions workflows of a project that the user can start by hand,
// read from the files committed at HEAD.
//
// YAML rules (fixed here because workflow files are written by people and
// tools that disagree on them):
// - A file must hold exactly one YAML document; none (empty, only comments),
//   several, or a syntax error drops the file.
// - Plain scalars follow the YAML 1.2 core schema: null is ~, null, Null,
//   NULL or nothing; booleans are true/True/TRUE and false/False/FALSE only
//   (yes, no, on, off, y, n are text); integers are decimal of any length,
//   or 0o octal and 0x hexadecimal of up to 1000 digits, and read as their
//   decimal text (0x1F gives 31, 007 gives 7); floats are the core decimal
//   forms and .inf, -.inf, .nan, read as the shortest text that gives the
//   same double back (1e3 gives 1000.0, 1e400 gives .inf). Everything else,
//   quoted scalars included, is text.
//   The trigger key is therefore the text "on"; a root member whose key is the
//   boolean true is still taken as the trigger when there is no "on", for
//   files written for readers that turn an unquoted on into true.
// - The standard tags !!str, !!int, !!float, !!bool, !!null, !!seq and !!map
//   are honoured when their content fits them; any other explicit tag (or a
//   standard one that does not fit) makes a tagged value. Looking through a
//   tag gives the content as written: a scalar's text, a list or a mapping.
// - Mappings keep the order of the file. When one mapping holds the same key
//   twice, the first member counts and later repeats are ignored.
// - Aliases are followed where they are read, never expanded into copies, so
//   a file of nested aliases costs no more than its size.
// - Hostile files: a file larger than kMaxWorkflowBytes or holding a NUL
//   byte is unreadable (passed over like a file git cannot show): the reader
//   would guess UTF-16 or UTF-32 from it. Bytes that are not UTF-8 become
//   U+FFFD before reading, and every text taken from the reader is repaired
//   again, so every text that leaves here is valid UTF-8. The escape of
//   half a surrogate pair is a syntax error. Documents are counted without
//   building them, so a stray "," at the top level (on which the reader
//   reports empty documents without end) only makes a file of more than one
//   document.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/runner.hpp"

namespace quenvar::git {

// One input field of a manual start.
struct ActionInput {
  std::string name;
  std::string description;
  std::string default_value;  // "default" in the JSON form
  std::string kind = "string";  // the declared type, as written in the file
  std::vector<std::string> options;
  bool required = false;

  bool operator==(const ActionInput&) const = default;
};

// One workflow that can be started by hand.
struct ActionInfo {
  std::string file;  // file name without folder, extension included ("deploy.yml")
  std::string name;
  std::vector<ActionInput> inputs;  // in the file's order
  std::string description;
  bool danger = false;  // the name or file name suggests it destroys or removes something

  bool operator==(const ActionInfo&) const = default;
};

// The folders that may hold workflow files, in the order they are searched.
inline constexpr std::array<std::string_view, 2> kWorkflowFolders = {".gitea/workflows/", ".github/workflows/"};

// Workflow files are a few kilobytes; anything larger is not read.
inline constexpr std::size_t kMaxWorkflowBytes = 1024 * 1024;

// Word stems that mark a workflow as destructive (Spanish and English).
inline constexpr std::array<std::string_view, 7> kDestructiveWords = {
    "elimin", "borra", "delete", "remove", "uninstall", "desinstal", "destroy"};

// The manual workflows committed at HEAD in the first workflow folder that
// holds any readable .yml or .yaml file, sorted by name. Read-only; never
// fails: a failed git call or an unusable file only leaves files out.
std::vector<ActionInfo> collect_workflows(const GitIdentity& identity, const fs::path& folder);

// One line of a folder listing: nothing when the line is passed over (not a
// .yml or .yaml name, git cannot show it, or its content is unreadable as
// above), else (file name, content at HEAD).
std::optional<std::pair<std::string, std::string>> read_workflow_file(const GitIdentity& identity,
                                                                       const fs::path& folder,
                                                                       std::string_view line);

// One workflow file's content turned into its action; nothing when the file
// is unreadable, is not a single YAML document or cannot be started by hand.
std::optional<ActionInfo> parse_workflow(std::string_view file_name, std::string_view content);

// The leading comments of a workflow file, joined with single spaces.
std::string workflow_description(std::string_view content);

// True when the text, lower-cased, contains one of the destructive stems.
bool is_destructive_workflow(std::string_view text);

// Stable sort by the lower-cased name, compared byte by byte.
void sort_workflows(std::vector<ActionInfo>& workflows);

// Full Unicode lower-casing (language-neutral; never the user's locale, so a
// Turkish desktop still turns "UNINSTALL" into "uninstall").
std::string lower_text(std::string_view text);

// JSON form for the page and the console: keys in a fixed order.
void to_json(nlohmann::ordered_json& json, const ActionInput& input);
void to_json(nlohmann::ordered_json& json, const ActionInfo& info);

}  // namespace quenvar::git
