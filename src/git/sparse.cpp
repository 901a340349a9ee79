/*
 * Keeps git's sparse definition and the copied ignore and attribute rules of the history folder in
 * step with the project. It also reads refs from plain repository files, so the common case starts
 * no git process. sync_sparse_and_ignores compares info/sparse-checkout with kSparsePatterns. It
 * then uses head_commit (read_ref over plain_git_dir, else rev-parse) and the info/quenvar-head
 * marker to decide whether to rebuild info/exclude and info/attributes from copied_rules of each
 * committed rule file. The generated files go through replace_file, with the marker written last.
 */
#include "git/sparse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "git/data_dirs.hpp"

namespace quenvar::git {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

// The whole content of a file; nullopt with `error` set to errno when it
// cannot be read.
std::optional<std::string> read_text(const fs::path& path, int* error = nullptr) {
  // O_CLOEXEC keeps the descriptor from being inherited by a child process started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      if (error != nullptr) *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    // Zero bytes means end of file, so an empty file gives an empty string, not nullopt.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Replaces `path` with `content` in one step: written beside it, then renamed
// over it, so that git never reads a half-written rule file.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content) {
  // mkostemp replaces the six X's in place, so temp then holds the real name used by rename and
  // unlink. Being beside the target keeps the rename within one file system.
  std::string temp = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string_view rest = content;
  while (!rest.empty()) {
    // write may take only part of the buffer; the loop drops what was written and retries the
    // rest, also after EINTR.
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(std::string(std::strerror(error)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Same permissions git gives the files it writes there.
  ::fchmod(fd, 0644);
  // A failed close can also report a write error. Either failure removes the temporary file and
  // leaves the previous content of path in place.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

// Joined without a trailing line feed, the same shape normalised_lines gives, so the two compare
// as plain strings.
std::string joined_patterns() {
  std::string text;
  for (const auto pattern : kSparsePatterns) {
    if (!text.empty()) text.push_back('\n');
    text.append(pattern);
  }
  return text;
}

// The non-empty lines of git's sparse file, each trimmed, joined by line feeds.
std::string normalised_lines(std::string_view text) {
  // Blank lines and surrounding white space, carriage returns included, are dropped, so git's file
  // with a final newline or CRLF endings still equals joined_patterns.
  std::string out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = trim(text.substr(0, nl));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_hex_id(std::string_view text) {
  // 40 hexadecimal digits for SHA-1 repositories and 64 for SHA-256; an abbreviated or padded id
  // is refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string lower_hex(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "HEAD" or "refs/..." made of ordinary components; anything else (a
// hand-made HEAD pointing outside the repository, say) is left to git.
bool is_plain_refname(std::string_view name) {
  if (name == "HEAD") return true;
  // Empty, "." and ".." components are refused below, so the name maps to one file inside the
  // repository folder.
  if (!name.starts_with("refs/") || name.ends_with('/')) return false;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

std::string rooted_pattern(std::string_view rule_folder, std::string_view pattern) {
  // The trailing slash is taken off first so that only an inner slash decides how the pattern is
  // anchored, and it is put back at the end.
  const bool folder_only = pattern.ends_with('/');
  if (folder_only) pattern.remove_suffix(1);
  const std::string base = rule_folder.empty() ? std::string("/") : fmt::format("/{}/", rule_folder);
  std::string result;
  if (pattern.starts_with('/')) {
    result = base + std::string(pattern.substr(1));
  } else if (pattern.find('/') != std::string_view::npos) {
    result = base + std::string(pattern);
  } else {
    // A bare name or wildcard matches at any depth below its file's folder.
    result = base + "**/" + std::string(pattern);
  }
  if (folder_only) result.push_back('/');
  return result;
}

std::string copied_rules(std::string_view path, std::string_view content) {
  const auto name = last_component(path);
  const bool ignore = name == ".gitignore";
  if (!ignore && name != ".gitattributes") return {};
  // Example: "docs/.gitignore" gives folder "docs" (15 characters less the 10 of the name and 1
  // for the slash). A root file has no folder and its lines are copied unchanged.
  const bool at_root = name.size() == path.size();
  const std::string_view folder = at_root ? std::string_view{} : path.substr(0, path.size() - name.size() - 1);

  std::string out = fmt::format("# {}\n", path);
  while (!content.empty()) {
    const auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A last line without a line feed consumes the whole rest.
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (trim(line).empty()) continue;

    if (ignore) {
      // Leading spaces belong to an ignore pattern, so only a "#" in the
      // first column makes a comment (and "\#" is a pattern).
      if (line.starts_with('#')) continue;
      if (at_root) {
        out.append(line);
      } else if (line.starts_with('!')) {
        out.append("!" + rooted_pattern(folder, line.substr(1)));
      } else {
        out.append(rooted_pattern(folder, line));
      }
    } else {
      // git skips leading white space before it looks for a comment here.
      const auto text = trim(line);
      if (text.starts_with('#')) continue;
      if (text.starts_with("[attr]")) {
        // Macros may only be defined at the root.
        if (!at_root) continue;
        out.append(text);
      } else if (at_root) {
        out.append(text);
      } else {
        const auto cut = text.find_first_of(kWhitespace);
        const auto pattern = text.substr(0, cut);
        const auto attributes = cut == std::string_view::npos ? std::string_view{} : trim(text.substr(cut));
        out.append(rooted_pattern(folder, pattern));
        out.push_back(' ');
        out.append(attributes);
      }
    }
    // Each kept rule ends with a line feed, so the contributions of several files can be appended
    // one after another.
    out.push_back('\n');
  }
  return out;
}

bool is_hidden_path(std::string_view path) {
  bool first = true;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    // These names hide the path at any depth, whether they are the final component or a folder on
    // the way.
    if (part == ".gitignore" || part == ".gitattributes" || part == ".gitkeep") return true;
    // Only the folders at the root; a file so named is the user's.
    if (first && slash != std::string_view::npos && (part == ".gitea" || part == ".github")) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    first = false;
  }
  return false;
}

std::optional<fs::path> plain_git_dir(const fs::path& folder) {
  std::error_code ec;
  fs::path dir;
  // The history folder is preferred over a .git folder in the project. A directory check that
  // fails with an error counts as absent.
  if (auto history = history_dir_for(folder); history && fs::is_directory(*history, ec)) {
    dir = *history;
  } else if (fs::is_directory(folder / ".git", ec)) {
    dir = folder / ".git";
  } else {
    return std::nullopt;
  }
  // symlink_status sees these marker files even when they are dangling links; either one means
  // refs may not live where read_ref looks.
  if (fs::exists(fs::symlink_status(dir / "commondir", ec)) || fs::exists(fs::symlink_status(dir / "reftable", ec))) {
    return std::nullopt;
  }
  return dir;
}

RefValue read_ref(const fs::path& git_dir, std::string_view refname) {
  // A default RefValue is Unknown, which sends the caller to git.
  if (!is_plain_refname(refname)) return {};
  const fs::path loose = git_dir / std::string(refname);
  struct stat st {};
  // lstat, not stat, so that a ref that is a symbolic link is seen as a link and left to git
  // rather than followed.
  if (::lstat(loose.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      auto text = read_text(loose);
      if (!text) return {};
      const auto content = trim(*text);
      if (content.starts_with("ref:")) {
        const auto target = trim(content.substr(4));
        // A symbolic ref to HEAD or to an unusual name is not followed here.
        if (!is_plain_refname(target) || target == "HEAD") return {};
        return {RefValue::Kind::Symbolic, std::string(target)};
      }
      if (is_hex_id(content)) return {RefValue::Kind::Object, lower_hex(content)};
      return {};
    }
    // A folder of that name holds other refs; anything else (an old-style
    // symbolic link) is git's to read.
    if (!S_ISDIR(st.st_mode)) return {};
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return {};
  }
  if (refname == "HEAD") return {};  // HEAD is never packed: a missing one is a broken repository

  int error = 0;
  const auto packed = read_text(git_dir / "packed-refs", &error);
  // No packed-refs file at all means the ref does not exist; any other read error is Unknown.
  if (!packed) return error == ENOENT ? RefValue{RefValue::Kind::Missing, {}} : RefValue{};
  std::string_view rest = *packed;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The "#" header and the "^" lines that give peeled tag targets are not refs.
    if (line.empty() || line.starts_with('#') || line.starts_with('^')) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    // Lines read "<id> <refname>", and the name must match whole, so refs/heads/a does not match a
    // line for refs/heads/ab.
    if (line.substr(space + 1) == refname) {
      const auto id = line.substr(0, space);
      if (!is_hex_id(id)) return {};
      return {RefValue::Kind::Object, lower_hex(id)};
    }
  }
  return {RefValue::Kind::Missing, {}};
}

std::optional<bool> has_tags(const fs::path& git_dir) {
  std::error_code ec;
  const fs::path tags = git_dir / "refs" / "tags";
  if (fs::exists(tags, ec)) {
    // Any non-directory entry at any depth is a loose tag, while empty folders left behind do not
    // count.
    for (fs::recursive_directory_iterator it(tags, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_directory(ec)) return true;
    }
    // A failure partway through the walk makes the answer uncertain.
    if (ec) return std::nullopt;
  } else if (ec) {
    return std::nullopt;
  }
  int error = 0;
  const auto packed = read_text(git_dir / "packed-refs", &error);
  if (!packed) return error == ENOENT ? std::optional<bool>(false) : std::nullopt;
  // Each packed line reads "<id> <refname>", so a tag shows as a space followed by refs/tags/.
  return packed->find(" refs/tags/") != std::string::npos;
}

std::string head_commit(const GitIdentity& identity, const fs::path& folder) {
  if (const auto dir = plain_git_dir(folder)) {
    std::string name = "HEAD";
    // A few levels of symbolic refs at most (HEAD -> branch); a longer or
    // looping chain is left to git.
    for (int depth = 0; depth < 5; ++depth) {
      const auto ref = read_ref(*dir, name);
      if (ref.kind == RefValue::Kind::Object) return ref.text;
      if (ref.kind == RefValue::Kind::Missing && depth > 0) return {};  // a branch without commits yet
      if (ref.kind != RefValue::Kind::Symbolic) break;
      name = ref.text;
    }
  }
  auto out = git_run(identity, folder, {"rev-parse", "HEAD"});
  // When rev-parse fails, the result is the empty string.
  return out ? std::string(trim(*out)) : std::string();
}

std::expected<void, std::string> sparse_checkout_set(const GitIdentity& identity, const fs::path& folder) {
  std::vector<std::string> args = {"sparse-checkout", "set", "--no-cone"};
  args.insert(args.end(), kSparsePatterns.begin(), kSparsePatterns.end());
  auto out = git_run(identity, folder, args);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, std::string> sync_sparse_and_ignores(const GitIdentity& identity, const fs::path& folder) {
  std::error_code ec;
  const auto history = history_dir_for(folder);
  // Without a history folder there is nothing to maintain, and that counts as success.
  if (!history || !fs::is_directory(*history, ec)) return {};
  const fs::path info = *history / "info";

  // A missing file reads as empty and never equals the patterns, so git is then asked to set them.
  if (normalised_lines(read_text(info / "sparse-checkout").value_or("")) != joined_patterns()) {
    if (auto applied = sparse_checkout_set(identity, folder); !applied) return applied;
  }

  // The closing block of info/exclude must be in place even before the first
  // commit: that is when a new project receives its first files.
  const bool hidden_in_place = read_text(info / "exclude").value_or("").ends_with(kHiddenExcludeBlock);
  const std::string head = head_commit(identity, folder);
  const auto make_info = [&]() -> std::expected<void, std::string> {
    if (fs::create_directories(info, ec); ec) return std::unexpected(ec.message());
    return {};
  };
  // Without a commit there are no committed rules to copy. The file only needs the header and
  // closing block, and it is left alone once it already ends with that block.
  if (head.empty()) {
    if (hidden_in_place) return {};
    if (auto made = make_info(); !made) return made;
    return replace_file(info / "exclude", std::string(kGeneratedHeader) + std::string(kHiddenExcludeBlock));
  }
  // The marker names the HEAD whose rules were copied. When it matches and the closing block is
  // intact, nothing is rewritten.
  if (hidden_in_place && trim(read_text(info / "quenvar-head").value_or("")) == head) return {};

  std::string exclude(kGeneratedHeader);
  std::string attributes(kGeneratedHeader);
  // NUL-separated names come unquoted, whatever characters a folder name holds.
  if (auto listing = git_run(identity, folder, {"ls-tree", "-r", "-z", "--name-only", "HEAD"})) {
    std::string_view rest = *listing;
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      const auto path = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const auto name = last_component(path);
      if (name != ".gitignore" && name != ".gitattributes") continue;
      // "HEAD:<path>" gives the committed content, not what the folder holds. A file that cannot
      // be shown is skipped.
      auto content = git_run(identity, folder, {"show", fmt::format("HEAD:{}", path)});
      if (!content) continue;
      (name == ".gitignore" ? exclude : attributes).append(copied_rules(path, *content));
    }
  }
  exclude.append(kHiddenExcludeBlock);

  if (auto made = make_info(); !made) return made;
  if (auto written = replace_file(info / "exclude", exclude); !written) return written;
  if (auto written = replace_file(info / "attributes", attributes); !written) return written;
  // The marker is written last, so a failure in an earlier write leaves it unchanged and a later
  // call tries again.
  return replace_file(info / "quenvar-head", head);
}

}  // namespace quenvar::git
