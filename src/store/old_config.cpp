/*
 * Finds, reads and imports the older JSON configuration file into the database. A hand-written
 * JSON reader turns the text into a tree of Node values that records the line and column of every
 * value and member name, so each later error can point into the file. The record readers then walk
 * that tree into Config, Server and Project, accepting each record either as an object or as a
 * positional list. The import first confirms that the database has no account or project rows. It
 * then reads and parses the file, writes the rows through a second connection, and renames the
 * file so that it is not read again.
 */
#include "store/old_config.hpp"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "git/data_dirs.hpp"

namespace quenvar::store {

// The path is derived from data_dir alone, so this fails exactly when data_dir does and passes its
// error text on; the file itself is never checked here.
std::expected<fs::path, std::string> old_config_path() {
  // data_dir gives <APPDATA or XDG configuration folder>/Brisolde/Quenvar; the
  // older file lived beside that maker folder, under the application identifier.
  auto data = git::data_dir("APPDATA");
  if (!data) return std::unexpected(std::move(data.error()));
  return data->parent_path().parent_path() / kOldConfigFolder / kOldConfigFile;
}

namespace {

// ---- A small strict JSON reader that keeps where each value stands ----

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Builds every located message, for instance "se esperaba «:» en la línea 3, columna 12".
std::string located(std::string_view problem, Position at) {
  return fmt::format("{} en la línea {}, columna {}", problem, at.line, at.column);
}

// One parsed JSON value and where it began; only the fields matching kind are filled. An object
// keeps keys, key_at and items at equal lengths, with index i of each describing the same member.
struct Node {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  Position at;
  bool boolean = false;
  std::string text;             // a string's value, or a number as written
  bool integer = false;         // a number without fraction or exponent
  std::vector<Node> items;      // array elements, or object member values
  std::vector<std::string> keys;  // object member names, parallel to items
  std::vector<Position> key_at;   // where each member name stands
};

// Only booleans need the flag; every other kind leaves it false.
Node make_node(Node::Kind kind, Position at, bool boolean = false) {
  Node node;
  node.kind = kind;
  node.at = at;
  node.boolean = boolean;
  return node;
}

constexpr std::string_view kNulRefused = "un texto contiene el carácter nulo (\\u0000), que no se admite";

// Deep enough for any configuration; stops a hostile file from exhausting the stack.
constexpr int kMaxDepth = 64;

// Parses one document in a single forward pass over text_, which it borrows, so the text must
// outlive the Reader. pos_ is the byte offset and here_ is the line and column of that same byte;
// both move only through advance.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Accepts exactly one value with optional white space around it; for example, "{} {}" fails at
  // the second brace and reports that brace's position.
  std::expected<Node, std::string> read_document() {
    skip_space();
    auto value = read_value(0);
    if (!value) return value;
    skip_space();
    // A trailing NUL byte is reported as such rather than as generic trailing content.
    if (pos_ < text_.size() && peek() == '\0') return fail("carácter nulo inesperado");
    if (pos_ < text_.size()) return std::unexpected(located("hay caracteres después del valor", here_));
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Precondition: !at_end(); every caller checks this first.
  char peek() const { return text_[pos_]; }

  // Advances one byte; columns count characters, so continuation bytes do not move them.
  void advance() {
    // Example: "é" is the bytes 0xc3 0xa9. The first byte moves the column; the second matches
    // 10xxxxxx and does not, so the letter counts as one column.
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++here_.line;
      here_.column = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++here_.column;
    }
  }

  // Only the four JSON white-space bytes are skipped; any other byte, such as a form feed, is left
  // to fail as an unexpected character.
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  std::unexpected<std::string> fail(std::string_view problem) const {
    return std::unexpected(located(problem, here_));
  }

  // Chooses the message from the byte under the cursor: end of text, a printable ASCII byte shown
  // in quotes, NUL, or an unnamed byte (a control or non-ASCII byte).
  std::unexpected<std::string> unexpected_here() const {
    if (at_end()) return fail("el archivo termina antes de tiempo");
    const auto c = static_cast<unsigned char>(peek());
    if (c >= 0x20 && c < 0x7f) return fail(fmt::format("carácter inesperado «{}»", static_cast<char>(c)));
    if (c == 0) return fail("carácter nulo inesperado");
    return fail("carácter inesperado");
  }

  std::expected<Node, std::string> read_value(int depth) {
    if (at_end()) return unexpected_here();
    // The top value has depth 0 and each container adds 1, so a value nested inside 65 or more
    // containers fails here instead of recursing further.
    if (depth > kMaxDepth) return fail("el contenido está anidado a demasiada profundidad");
    switch (peek()) {
      case '{':
        return read_object(depth);
      case '[':
        return read_array(depth);
      case '"': {
        Node node = make_node(Node::Kind::String, here_);
        auto text = read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        node.text = std::move(*text);
        return node;
      }
      case 't':
        return read_literal("true", make_node(Node::Kind::Boolean, here_, true));
      case 'f':
        return read_literal("false", make_node(Node::Kind::Boolean, here_, false));
      case 'n':
        return read_literal("null", make_node(Node::Kind::Null, here_));
      default:
        // Only '-' or a digit can start a number; '+', '.' and any word other than the three
        // literals fail as unexpected characters.
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
        return unexpected_here();
    }
  }

  // Matches the word byte by byte and fails where the text stops matching. The node was built
  // beforehand, so a valid literal keeps the position of its first letter.
  std::expected<Node, std::string> read_literal(std::string_view word, Node node) {
    for (char expected : word) {
      if (at_end() || peek() != expected) return unexpected_here();
      advance();
    }
    return node;
  }

  bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }

  // Checks the JSON number grammar without converting anything. text keeps the number as written,
  // e.g. "-0.5e3", and integer stays true only when there is no '.' and no exponent, so "10" is an
  // integer and "1e1" is not.
  std::expected<Node, std::string> read_number() {
    Node node = make_node(Node::Kind::Number, here_);
    node.integer = true;
    const std::size_t start = pos_;
    if (peek() == '-') advance();
    if (!digit()) return unexpected_here();
    // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails here.
    if (peek() == '0') {
      advance();
      if (digit()) return fail("un número no puede empezar por 0");
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      node.integer = false;
      advance();
      // At least one digit must follow '.' and also the exponent mark, so both "1." and "1e+"
      // fail.
      if (!digit()) return unexpected_here();
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      node.integer = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return unexpected_here();
      while (digit()) advance();
    }
    node.text = std::string(text_.substr(start, pos_ - start));
    return node;
  }

  // Reads exactly four hex digits of either case, most significant first. For "00e9" the digits
  // are 0, 0, 14, 9, giving 14*16+9 = 233 (0xe9).
  std::expected<unsigned, std::string> read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return unexpected_here();
      const char c = peek();
      unsigned digit_value = 0;
      if (c >= '0' && c <= '9') {
        digit_value = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit_value = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit_value = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("secuencia \\u no válida");
      }
      value = value * 16 + digit_value;
      advance();
    }
    return value;
  }

  // Encodes a code point in one to four UTF-8 bytes. For example, 0xe9 is below 0x800, so it
  // becomes 0xc0|(0xe9>>6) = 0xc3 followed by 0x80|(0xe9&0x3f) = 0xa9.
  static void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // Called with the cursor on the opening quote; returns the decoded text and leaves the cursor
  // just past the closing quote.
  std::expected<std::string, std::string> read_string() {
    advance();  // the opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail("falta la comilla que cierra el texto");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c == 0) return fail(kNulRefused);
      if (c < 0x20) return fail("carácter de control sin escapar dentro de un texto");
      if (c != '\\') {
        // Bytes from 0x80 up are copied unchanged; parse_old_config has already checked that the
        // whole text is valid UTF-8.
        out += static_cast<char>(c);
        advance();
        continue;
      }
      const Position escape_at = here_;
      advance();
      if (at_end()) return fail("falta la comilla que cierra el texto");
      const char e = peek();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = read_hex4();
          if (!first) return std::unexpected(std::move(first.error()));
          char32_t code = *first;
          // A path or address holding NUL would reach the system cut short
          // at it: such a file is refused, not imported with a shorter text.
          if (code == 0) return std::unexpected(located(kNulRefused, escape_at));
          // A low surrogate may only follow a high one, so a low surrogate met first is refused.
          if (code >= 0xdc00 && code <= 0xdfff) return fail("carácter \\u suelto de un par sustituto");
          if (code >= 0xd800 && code <= 0xdbff) {
            if (at_end() || peek() != '\\') return fail("carácter \\u suelto de un par sustituto");
            advance();
            if (at_end() || peek() != 'u') return fail("carácter \\u suelto de un par sustituto");
            advance();
            auto second = read_hex4();
            if (!second) return std::unexpected(std::move(second.error()));
            if (*second < 0xdc00 || *second > 0xdfff) return fail("carácter \\u suelto de un par sustituto");
            code = 0x10000 + ((code - 0xd800) << 10) + (*second - 0xdc00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail("secuencia de escape no válida");
      }
    }
  }

  // Each element is read one level deeper. A trailing comma, as in "[1,]", fails because
  // read_value then meets ']'.
  std::expected<Node, std::string> read_array(int depth) {
    Node node = make_node(Node::Kind::Array, here_);
    advance();
    skip_space();
    if (!at_end() && peek() == ']') {
      advance();
      return node;
    }
    for (;;) {
      skip_space();
      auto item = read_value(depth + 1);
      if (!item) return item;
      node.items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return unexpected_here();
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return node;
      }
      return fail("se esperaba «,» o «]»");
    }
  }

  // Members are kept in file order, duplicates included, and a member is stored only after its
  // value has been read; only record_fields rejects a repeated name that it needs.
  std::expected<Node, std::string> read_object(int depth) {
    Node node = make_node(Node::Kind::Object, here_);
    advance();
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      return node;
    }
    for (;;) {
      skip_space();
      if (at_end() || peek() != '"') {
        if (at_end()) return unexpected_here();
        return fail("se esperaba el nombre de un campo entre comillas");
      }
      // Taken before read_string advances, so duplicate-field errors point at the opening quote of
      // the repeated name.
      const Position key_at = here_;
      auto key = read_string();
      if (!key) return std::unexpected(std::move(key.error()));
      skip_space();
      if (at_end() || peek() != ':') return fail("se esperaba «:»");
      advance();
      skip_space();
      auto value = read_value(depth + 1);
      if (!value) return value;
      node.keys.push_back(std::move(*key));
      node.key_at.push_back(key_at);
      node.items.push_back(std::move(*value));
      skip_space();
      if (at_end()) return unexpected_here();
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        advance();
        return node;
      }
      return fail("se esperaba «,» o «}»");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Position here_;
};

// ---- Reading the records from the tree ----

// A record (Config, Server, Project) written either as an object or as a list
// of its fields in order. The fields come back in declaration order; an absent
// one is null. Only the record's own fields may not repeat: other keys are ignored.
std::expected<std::vector<const Node*>, std::string> record_fields(const Node& node, std::string_view record,
                                                                   const std::vector<std::string_view>& names,
                                                                   std::size_t required) {
  // One slot per entry in names, with nullptr meaning absent. The returned pointers point into
  // node, so node must outlive them.
  std::vector<const Node*> fields(names.size(), nullptr);
  if (node.kind == Node::Kind::Object) {
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
      for (std::size_t f = 0; f < names.size(); ++f) {
        if (node.keys[i] != names[f]) continue;
        // Only the names listed in names are checked for repeats; two "email" keys fail, while two
        // unknown keys pass.
        if (fields[f] != nullptr) {
          return std::unexpected(located(fmt::format("el campo «{}» aparece dos veces", names[f]), node.key_at[i]));
        }
        fields[f] = &node.items[i];
      }
    }
    // The first required names are the mandatory ones; read_server passes 2, so url and username
    // must be present.
    for (std::size_t f = 0; f < required; ++f) {
      if (fields[f] == nullptr) {
        return std::unexpected(located(fmt::format("falta el campo «{}» en {}", names[f], record), node.at));
      }
    }
    return fields;
  }
  if (node.kind == Node::Kind::Array) {
    if (node.items.size() < required) {
      // Names the first missing field: a Server list with one item lacks names[1], which is
      // "username".
      return std::unexpected(located(fmt::format("falta el campo «{}» en {}", names[node.items.size()], record),
                                     node.at));
    }
    // A Server list of five items exceeds the four names and is reported at the position of the
    // fifth item, items[4].
    if (node.items.size() > names.size()) {
      return std::unexpected(
          located(fmt::format("{} tiene {} elementos y admite como mucho {}", record, node.items.size(), names.size()),
                  node.items[names.size()].at));
    }
    for (std::size_t i = 0; i < node.items.size(); ++i) fields[i] = &node.items[i];
    return fields;
  }
  return std::unexpected(located(fmt::format("se esperaba {} (un objeto o una lista)", record), node.at));
}

// An absent field (nullptr) reads as an empty string, but a field that is present and null is
// refused like any other non-text value.
std::expected<std::string, std::string> text_field(const Node* node, std::string_view name) {
  if (node == nullptr) return std::string();
  if (node->kind != Node::Kind::String) {
    return std::unexpected(located(fmt::format("el campo «{}» debe ser un texto", name), node->at));
  }
  return node->text;
}

std::expected<Server, std::string> read_server(const Node& node) {
  static const std::vector<std::string_view> names = {"url", "username", "fullName", "email"};
  auto fields = record_fields(node, "la cuenta (server)", names, 2);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Server server;
  // Must list the targets in the same order as names, because field i is stored through
  // targets[i].
  std::string* targets[] = {&server.url, &server.username, &server.fullName, &server.email};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto text = text_field((*fields)[i], names[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *targets[i] = std::move(*text);
  }
  return server;
}

std::expected<Project, std::string> read_project(const Node& node) {
  static const std::vector<std::string_view> names = {"id", "name", "owner", "repo", "cloneUrl", "path"};
  // required equals names.size(), so a project written as a list needs all six items.
  auto fields = record_fields(node, "un proyecto", names, names.size());
  if (!fields) return std::unexpected(std::move(fields.error()));
  Project project;
  std::string* targets[] = {&project.id,   &project.name,     &project.owner,
                            &project.repo, &project.cloneUrl, &project.path};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto text = text_field((*fields)[i], names[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *targets[i] = std::move(*text);
  }
  return project;
}

std::expected<std::optional<std::uint32_t>, std::string> read_minutes(const Node& node) {
  if (node.kind == Node::Kind::Null) return std::optional<std::uint32_t>();
  const auto invalid = [&] {
    return std::unexpected(
        located("el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295", node.at));
  };
  // Only an integer literal is accepted here, so "1.0" and "1e3" are refused even though their
  // values are whole.
  if (node.kind != Node::Kind::Number || !node.integer) return invalid();
  std::string_view digits = node.text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so value never exceeds 4294967295 before the next multiplication
    // and value * 10 + 9 stays far inside 64 bits; "4294967296" fails at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return invalid();
  }
  // Only zero may carry a minus sign: "-0" gives 0, while "-1" fails.
  if (negative && value != 0) return invalid();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

std::expected<Config, std::string> read_config(const Node& node) {
  static const std::vector<std::string_view> names = {"server", "projects", "refresh_minutes"};
  // As a list, the account comes first and must be there (it may be null).
  const std::size_t required = node.kind == Node::Kind::Array ? 1 : 0;
  // In the object form every key is optional, so "{}" gives a Config with no account, no projects
  // and refresh_minutes left untouched.
  auto fields = record_fields(node, "la configuración", names, required);
  if (!fields) return std::unexpected(std::move(fields.error()));
  Config config;
  // An absent or null server both leave config.server unset; only any other kind reaches
  // read_server.
  if (const Node* server = (*fields)[0]; server != nullptr && server->kind != Node::Kind::Null) {
    auto read = read_server(*server);
    if (!read) return std::unexpected(std::move(read.error()));
    config.server = std::move(*read);
  }
  if (const Node* projects = (*fields)[1]; projects != nullptr) {
    // projects may be absent, but if present it must be a list, so null is refused here.
    if (projects->kind != Node::Kind::Array) {
      return std::unexpected(located("el campo «projects» debe ser una lista", projects->at));
    }
    for (const Node& item : projects->items) {
      auto project = read_project(item);
      // The first bad project ends the whole read; no partial list is returned.
      if (!project) return std::unexpected(std::move(project.error()));
      config.projects.push_back(std::move(*project));
    }
  }
  if (const Node* minutes = (*fields)[2]; minutes != nullptr) {
    auto read = read_minutes(*minutes);
    if (!read) return std::unexpected(std::move(read.error()));
    config.refresh_minutes = *read;
  }
  return config;
}

// An older configuration is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxOldConfigBytes = 16 * 1024 * 1024;

// The size is checked before reading, so an oversized file is never loaded whole. The file is read
// in binary mode and then cut to the bytes actually read, in case it shrank between the two calls.
std::expected<std::string, std::string> read_old_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(fmt::format("No se pudo leer {}: {}", file.string(), ec.message()));
  if (size > kMaxOldConfigBytes) {
    return std::unexpected(fmt::format("No se pudo leer {}: el archivo es demasiado grande", file.string()));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("No se pudo leer {}: no se puede abrir", file.string()));
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(fmt::format("No se pudo leer {}: error de lectura", file.string()));
  // Checked here as well so that the message names the file; parse_old_config repeats the check
  // for text passed to it directly.
  if (!is_valid_utf8(text)) {
    return std::unexpected(fmt::format("No se pudo leer {}: el texto no está en UTF-8 válido", file.string()));
  }
  return text;
}

}  // namespace

// Runs three stages, each ending the call on its first error: UTF-8 validity, JSON syntax into a
// Node tree, then the Config shape.
std::expected<Config, std::string> parse_old_config(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(std::string("el texto no está en UTF-8 válido"));
  Reader reader(text);
  auto document = reader.read_document();
  if (!document) return std::unexpected(std::move(document.error()));
  return read_config(*document);
}

std::expected<void, ImportFailure> import_old_config_from(Connection& db, const fs::path& old_file) {
  {
    // Returns one row holding the sum of account rows and project rows; the import goes ahead only
    // when that sum is zero.
    auto count = db.prepare("SELECT (SELECT COUNT(*) FROM servidor) + (SELECT COUNT(*) FROM proyectos)");
    if (!count) return std::unexpected(ImportFailure{std::move(count.error())});
    auto row = count->step();
    if (!row) return std::unexpected(ImportFailure{std::move(row.error())});
    // The statement ends with this scope, so no read lock is left for the
    // second connection's write to wait on.
    if (*row && count->column_int64(0) != 0) return {};
  }
  std::error_code ec;
  // A missing file, a directory, or an error while checking all mean there is nothing to import,
  // which counts as success.
  if (!fs::is_regular_file(old_file, ec)) return {};

  auto text = read_old_file(old_file);
  // From here on, failures set rows_known_empty, because the count above found no rows.
  if (!text) return std::unexpected(ImportFailure{std::move(text.error()), true});
  auto config = parse_old_config(*text);
  if (!config) {
    return std::unexpected(ImportFailure{fmt::format("config.json no válido: {}", config.error()), true});
  }

  const std::string file = db.filename();
  // The second connection reopens the same file by name, so a connection without a file name
  // cannot import.
  if (file.empty()) return std::unexpected(ImportFailure{"base de datos sin ruta"});
  // Opened read-write without the create flag and without running the schema batch, so the file
  // and its tables must already exist.
  auto writer = Connection::open(file, SQLITE_OPEN_READWRITE);
  if (!writer) return std::unexpected(ImportFailure{std::move(writer.error())});
  if (auto set = writer->set_busy_timeout(kBusyTimeoutMs); !set) {
    return std::unexpected(ImportFailure{std::move(set.error())});
  }
  if (auto written = write_config_rows(*writer, *config); !written) {
    return std::unexpected(ImportFailure{std::move(written.error())});
  }

  fs::path imported = old_file;
  // Example: config.json becomes config.json.importado, because replace_extension drops ".json"
  // and adds a dot before "json.importado".
  imported.replace_extension(kImportedExtension);
  fs::rename(old_file, imported, ec);  // a failure only means the name stays; the rows now stand
  return {};
}

std::expected<void, std::string> import_old_config(Connection& db) {
  auto old_file = old_config_path();
  // A missing home folder is not an error here: the path's error text is dropped and nothing is
  // imported.
  if (!old_file) return {};
  auto imported = import_old_config_from(db, *old_file);
  // Only the text reaches this caller; rows_known_empty is dropped.
  if (!imported) return std::unexpected(std::move(imported.error().text));
  return {};
}

}  // namespace quenvar::store
