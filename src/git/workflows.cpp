#include "git/workflows.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/ascii.hpp"

namespace quenvar::git {

namespace {

// ---------------------------------------------------------------------------
// Text helpers

// UTF-8 encodings of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Removes Unicode white space at both ends. UTF-8 is self-synchronising, so
// matching whole encodings at either end never cuts a character in two.
std::string_view trim_space(std::string_view text) {
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (const auto ws : kWhiteSpace) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && !text.empty();) {
    again = false;
    for (const auto ws : kWhiteSpace) {
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        again = true;
        break;
      }
    }
  }
  return text;
}

// Lines split at line feeds; a final line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool all_of_digits(std::string_view text, std::string_view digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Scalar forms of the YAML 1.2 core schema

bool is_null_form(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_form(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Octal and hexadecimal numbers longer than this stay text: converting them
// to decimal costs time in the square of their length.
constexpr std::size_t kMaxRadixDigits = 1000;

// Decimal digits (most significant first, no leading zeros) of a number
// written in `base`.
std::string to_decimal(std::string_view digits, unsigned base) {
  std::string out = "0";  // least significant digit first while building
  for (const char c : digits) {
    unsigned carry = static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    for (char& d : out) {
      const unsigned v = static_cast<unsigned>(d - '0') * base + carry;
      d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    for (; carry > 0; carry /= 10) out.push_back(static_cast<char>('0' + carry % 10));
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::ranges::reverse(out);
  return out;
}

// An integer's canonical decimal text ("-" when negative, no "+", no leading
// zeros), or nothing when the scalar is not an integer.
std::optional<std::string> int_form(std::string_view s) {
  if (s.starts_with("0o")) {
    const auto digits = s.substr(2);
    if (!all_of_digits(digits, "01234567") || digits.size() > kMaxRadixDigits) return std::nullopt;
    return to_decimal(digits, 8);
  }
  if (s.starts_with("0x")) {
    const auto digits = s.substr(2);
    if (!all_of_digits(digits, "0123456789abcdefABCDEF") || digits.size() > kMaxRadixDigits) return std::nullopt;
    return to_decimal(digits, 16);
  }
  bool negative = false;
  if (s.starts_with('-') || s.starts_with('+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_of_digits(s, "0123456789")) return std::nullopt;
  const auto first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  std::string out = negative ? "-" : "";
  out.append(s.substr(first));
  return out;
}

// A float of the core schema: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?,
// [-+]?\.(inf|Inf|INF) or \.(nan|NaN|NAN).
std::optional<double> float_form(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  std::string_view body = s;
  if (body.starts_with('-') || body.starts_with('+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  std::string_view mantissa = body;
  std::string_view exponent;
  if (const auto e = body.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = body.substr(0, e);
    exponent = body.substr(e + 1);
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    if (!all_of_digits(exponent, "0123456789")) return std::nullopt;
  }
  const auto dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  const bool whole_ok = all_of_digits(whole, "0123456789");
  const bool fraction_ok = fraction.empty() || all_of_digits(fraction, "0123456789");
  if (!fraction_ok || (!whole_ok && !(whole.empty() && dot != std::string_view::npos && !fraction.empty())))
    return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one follows from where the
    // first significant digit stands, shifted by the exponent.
    long long magnitude = 0;
    if (const auto nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
      magnitude = static_cast<long long>(whole.size() - nz);
    } else if (const auto fz = fraction.find_first_not_of('0'); fz != std::string_view::npos) {
      magnitude = -static_cast<long long>(fz);
    } else {
      return negative ? -0.0 : 0.0;  // every digit is zero, whatever the exponent
    }
    long long shift = 0;
    for (const char c : exponent) shift = std::min(shift * 10 + (c - '0'), 1LL << 40);
    if (body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos) shift = -shift;
    value = magnitude + shift > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// YAML values as the schema reads them

enum class Kind { null, boolean, integer, real, text, list, mapping, tagged };

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

class YamlValue {
 public:
  // The node with its tag honoured.
  static YamlValue of(const YAML::Node& node) {
    YamlValue v(node);
    switch (node.Type()) {
      case YAML::NodeType::Scalar: v.resolve_scalar(node.Tag(), node.Scalar()); break;
      case YAML::NodeType::Sequence: v.resolve_collection(node.Tag(), "seq", Kind::list); break;
      case YAML::NodeType::Map: v.resolve_collection(node.Tag(), "map", Kind::mapping); break;
      default: v.kind_ = Kind::null; break;  // no value, or a plain null
    }
    return v;
  }

  // The value a tagged value carries: a scalar's text as written, or the
  // list or mapping itself. Any other value is returned as it is.
  YamlValue through_tags() const {
    if (kind_ != Kind::tagged) return *this;
    YamlValue v(node_);
    if (node_.IsSequence()) {
      v.kind_ = Kind::list;
    } else if (node_.IsMap()) {
      v.kind_ = Kind::mapping;
    } else {
      v.kind_ = Kind::text;
      v.text_ = lossy_utf8(node_.Scalar());
    }
    return v;
  }

  Kind kind() const { return kind_; }
  bool boolean() const { return boolean_; }
  const std::string& text() const { return text_; }  // text, or an integer's decimal digits
  double real() const { return real_; }
  const YAML::Node& node() const { return node_; }

 private:
  explicit YamlValue(const YAML::Node& node) : node_(node) {}

  void resolve_scalar(const std::string& tag, const std::string& value) {
    if (tag == "!") {  // quoted, or explicitly non-specific: always text
      set_text(value);
    } else if (tag == "?" || tag.empty()) {
      if (is_null_form(value)) {
        kind_ = Kind::null;
      } else if (const auto b = bool_form(value)) {
        set_boolean(*b);
      } else if (auto i = int_form(value)) {
        kind_ = Kind::integer;
        text_ = std::move(*i);
      } else if (const auto f = float_form(value)) {
        set_real(*f);
      } else {
        set_text(value);
      }
    } else if (tag.starts_with(kCoreTagPrefix)) {
      const std::string_view type = std::string_view(tag).substr(kCoreTagPrefix.size());
      kind_ = Kind::tagged;  // unless the content fits the standard type below
      if (type == "str") {
        set_text(value);
      } else if (type == "null") {
        if (is_null_form(value)) kind_ = Kind::null;
      } else if (type == "bool") {
        if (const auto b = bool_form(value)) set_boolean(*b);
      } else if (type == "int") {
        if (auto i = int_form(value)) {
          kind_ = Kind::integer;
          text_ = std::move(*i);
        }
      } else if (type == "float") {
        if (const auto f = float_form(value)) set_real(*f);
      }
    } else {
      kind_ = Kind::tagged;
    }
  }

  void resolve_collection(const std::string& tag, std::string_view core_type, Kind kind) {
    const bool plain = tag == "?" || tag == "!" || tag.empty() ||
                       (tag.starts_with(kCoreTagPrefix) &&
                        std::string_view(tag).substr(kCoreTagPrefix.size()) == core_type);
    kind_ = plain ? kind : Kind::tagged;
  }

  // The file was repaired before reading, but what the reader's decoding
  // makes of it (escapes, guessed encodings) is not trusted: every text that
  // leaves it is repaired again here.
  void set_text(const std::string& value) {
    kind_ = Kind::text;
    text_ = lossy_utf8(value);
  }
  void set_boolean(bool value) {
    kind_ = Kind::boolean;
    boolean_ = value;
  }
  void set_real(double value) {
    kind_ = Kind::real;
    real_ = value;
  }

  YAML::Node node_;
  Kind kind_ = Kind::null;
  bool boolean_ = false;
  std::string text_;
  double real_ = 0;
};

// The first member of a mapping (the container looked through for tags) whose
// key passes `matches`. Keys are compared as they are, tags not looked through.
template <typename Pred>
std::optional<YamlValue> find_member(const YamlValue& container, Pred matches) {
  const YamlValue map = container.through_tags();
  if (map.kind() != Kind::mapping) return std::nullopt;
  for (auto it = map.node().begin(); it != map.node().end(); ++it) {
    if (matches(YamlValue::of(it->first))) return YamlValue::of(it->second);
  }
  return std::nullopt;
}

std::optional<YamlValue> member(const YamlValue& container, std::string_view key) {
  return find_member(container, [key](const YamlValue& k) { return k.kind() == Kind::text && k.text() == key; });
}

// Shortest text that reads back as the same number, always with a fraction or
// an exponent so that it stays a float when read again.
std::string real_to_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string out(buffer.data(), ec == std::errc() ? end : buffer.data());
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// Tags are not looked through: a tagged default has no text.
std::string value_to_text(const std::optional<YamlValue>& value) {
  if (!value) return "";
  switch (value->kind()) {
    case Kind::boolean: return value->boolean() ? "true" : "false";
    case Kind::integer:
    case Kind::text: return value->text();
    case Kind::real: return real_to_text(value->real());
    default: return "";
  }
}

std::optional<ActionInput> read_input_spec(const YamlValue& key, const YamlValue& settings) {
  const YamlValue name = key.through_tags();
  if (name.kind() != Kind::text) return std::nullopt;

  ActionInput input;
  input.name = name.text();
  if (const auto type = member(settings, "type")) {
    if (const auto t = type->through_tags(); t.kind() == Kind::text) input.kind = t.text();
  }
  if (const auto options = member(settings, "options")) {
    if (const auto list = options->through_tags(); list.kind() == Kind::list) {
      for (const auto& element : list.node()) input.options.push_back(value_to_text(YamlValue::of(element)));
    }
  }
  if (const auto description = member(settings, "description")) {
    if (const auto d = description->through_tags(); d.kind() == Kind::text) input.description = d.text();
  }
  if (const auto required = member(settings, "required")) {
    if (const auto r = required->through_tags(); r.kind() == Kind::boolean) input.required = r.boolean();
  }
  input.default_value = value_to_text(member(settings, "default"));
  return input;
}

// The manual-start settings of a trigger value (null when it has none), or
// nothing when the trigger does not include a manual start.
std::optional<std::optional<YamlValue>> manual_start(const YamlValue& trigger) {
  constexpr std::string_view kManual = "workflow_dispatch";
  switch (trigger.kind()) {
    case Kind::text:
      if (trigger.text() == kManual) return std::optional<YamlValue>{};
      return std::nullopt;
    case Kind::list:
      for (const auto& element : trigger.node()) {
        const auto v = YamlValue::of(element).through_tags();
        if (v.kind() == Kind::text && v.text() == kManual) return std::optional<YamlValue>{};
      }
      return std::nullopt;
    case Kind::mapping:
      if (auto settings = member(trigger, kManual)) return std::optional<YamlValue>{std::move(*settings)};
      return std::nullopt;
    default:  // null, boolean, number, and a tagged trigger
      return std::nullopt;
  }
}

std::vector<ActionInput> read_inputs(const std::optional<YamlValue>& settings) {
  std::vector<ActionInput> inputs;
  std::set<std::string> seen;
  if (!settings) return inputs;
  const auto declared = member(*settings, "inputs");
  if (!declared) return inputs;
  const YamlValue map = declared->through_tags();
  if (map.kind() != Kind::mapping) return inputs;
  for (auto it = map.node().begin(); it != map.node().end(); ++it) {
    auto input = read_input_spec(YamlValue::of(it->first), YamlValue::of(it->second));
    if (!input) continue;
    // A name written twice: the first declaration is the one that counts.
    if (!seen.insert(input->name).second) continue;
    inputs.push_back(std::move(*input));
  }
  return inputs;
}

// Receives a document's events and keeps nothing: only the count matters.
class IgnoreEvents final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// How many documents the text holds, counting no further than two. The reader
// cannot be asked for all of them: on a stray "," outside any bracket it
// reports one more empty document on every call without moving on. Throws
// the reader's exception on a syntax error.
std::size_t count_documents(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  IgnoreEvents ignore;
  std::size_t count = 0;
  while (count < 2 && parser.HandleNextDocument(ignore)) ++count;
  return count;
}

// Text that no workflow reader can take as it is: a NUL byte makes the YAML
// reader guess UTF-16 or UTF-32 and decode the rest as such.
bool holds_nul(std::string_view content) { return content.find('\0') != std::string_view::npos; }

}  // namespace

std::string lower_text(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return platform::ascii_lower(text);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_destructive_workflow(std::string_view text) {
  const std::string lower = lower_text(text);
  return std::ranges::any_of(kDestructiveWords,
                             [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void sort_workflows(std::vector<ActionInfo>& workflows) {
  std::vector<std::pair<std::string, ActionInfo>> keyed;
  keyed.reserve(workflows.size());
  for (auto& w : workflows) keyed.emplace_back(lower_text(w.name), std::move(w));
  // std::string compares its bytes as unsigned char: UTF-8 byte order.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, ActionInfo>::first);
  for (std::size_t i = 0; i < keyed.size(); ++i) workflows[i] = std::move(keyed[i].second);
}

std::string workflow_description(std::string_view content) {
  // A byte-order mark left by some editors is not part of the first comment.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<std::string_view> comments;
  for (const auto raw : split_lines(content)) {
    const auto line = trim_space(raw);
    if (line.starts_with('#')) {
      comments.push_back(trim_space(line.substr(1)));
    } else if (line.empty()) {
      continue;
    } else if (line.starts_with("name:") && comments.empty()) {
      continue;
    } else {
      break;
    }
  }
  std::string description;
  for (const auto comment : comments) {
    if (comment.empty()) continue;
    if (!description.empty()) description.push_back(' ');
    description.append(comment);
  }
  return description;
}

std::optional<ActionInfo> parse_workflow(std::string_view file_name, std::string_view content) {
  if (content.size() > kMaxWorkflowBytes || holds_nul(content)) return std::nullopt;
  // Bytes that are not UTF-8 (git's output is already repaired) are replaced
  // before the reader sees them, so that the description is valid text too.
  const std::string text = lossy_utf8(content);
  try {
    if (count_documents(text) != 1) return std::nullopt;
    const YamlValue root = YamlValue::of(YAML::Load(text)).through_tags();
    if (root.kind() != Kind::mapping) return std::nullopt;

    auto trigger = member(root, "on");
    if (!trigger) {
      trigger = find_member(root, [](const YamlValue& k) { return k.kind() == Kind::boolean && k.boolean(); });
    }
    if (!trigger) return std::nullopt;
    const auto settings = manual_start(*trigger);
    if (!settings) return std::nullopt;

    ActionInfo info;
    info.file = lossy_utf8(file_name);
    info.name = info.file;
    if (const auto name = member(root, "name")) {
      if (const auto n = name->through_tags(); n.kind() == Kind::text) info.name = n.text();
    }
    info.danger = is_destructive_workflow(info.name) || is_destructive_workflow(info.file);
    info.description = workflow_description(text);
    info.inputs = read_inputs(*settings);
    return info;
  } catch (const std::exception&) {
    // A syntax error, a nesting too deep for the reader, or a node it refuses:
    // the file is simply not offered.
    return std::nullopt;
  }
}

std::optional<std::pair<std::string, std::string>> read_workflow_file(const GitIdentity& identity,
                                                                       const fs::path& folder,
                                                                       std::string_view line) {
  const std::string_view path = trim_space(line);
  if (!path.ends_with(".yml") && !path.ends_with(".yaml")) return std::nullopt;
  auto content = git_run(identity, folder, {"show", fmt::format("HEAD:{}", path)});
  // A file too large to be a workflow, or one holding NUL bytes (UTF-16 or
  // UTF-32 text, or no text at all), is as unreadable as one git cannot show.
  if (!content || content->size() > kMaxWorkflowBytes || holds_nul(*content)) return std::nullopt;
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return std::pair{std::move(name), std::move(*content)};
}

std::vector<ActionInfo> collect_workflows(const GitIdentity& identity, const fs::path& folder) {
  // Read from the commit, not the working tree: the sparse checkout keeps the
  // workflow folders out of the project folder.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto workflow_folder : kWorkflowFolders) {
    const auto listing = git_run(identity, folder, {"ls-tree", "--name-only", "HEAD", std::string(workflow_folder)});
    if (!listing) continue;
    for (const auto line : split_lines(*listing)) {
      if (auto file = read_workflow_file(identity, folder, line)) files.push_back(std::move(*file));
    }
    // The first folder with any readable file is the one the server uses,
    // whether or not its workflows can be started by hand.
    if (!files.empty()) break;
  }

  std::vector<ActionInfo> workflows;
  for (const auto& [name, content] : files) {
    if (auto info = parse_workflow(name, content)) workflows.push_back(std::move(*info));
  }
  sort_workflows(workflows);
  return workflows;
}

void to_json(nlohmann::ordered_json& json, const ActionInput& input) {
  json = nlohmann::ordered_json{{"name", input.name},      {"description", input.description},
                                {"required", input.required}, {"default", input.default_value},
                                {"kind", input.kind},      {"options", input.options}};
}

void to_json(nlohmann::ordered_json& json, const ActionInfo& info) {
  json = nlohmann::ordered_json{{"file", info.file},
                                {"name", info.name},
                                {"inputs", info.inputs},
                                {"danger", info.danger},
                                {"description", info.description}};
}

}  // namespace quenvar::git
