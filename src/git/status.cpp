#include "git/status.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fmt/format.h>
#include <optional>

#include "git/data_dirs.hpp"
#include "git/described_version.hpp"
#include "git/sparse.hpp"

namespace quenvar::git {

namespace {

constexpr std::string_view kOriginShortPrefix = "origin/";
constexpr std::string_view kOriginRefs = "refs/remotes/origin/";

// A path as porcelain output writes it: as it is, or in double quotes with
// C-style escapes when it holds a quote, a backslash or a control character.
std::string unquote_path(std::string_view text) {
  if (text.size() < 2 || !text.starts_with('"') || !text.ends_with('"')) return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default:
        if (c >= '0' && c <= '7' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' &&
            text[i + 2] >= '0' && text[i + 2] <= '7') {
          out.push_back(static_cast<char>(((c - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0')));
          i += 2;
        } else {
          out.push_back(c);  // \" and \\ .
        }
    }
  }
  return out;
}

// The text after the first `fields` space-separated fields of a line.
std::optional<std::string_view> after_fields(std::string_view line, int fields) {
  for (int i = 0; i < fields; ++i) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    line.remove_prefix(space + 1);
  }
  return line;
}

// True for a change line about a path the sparse patterns hide, when only
// the folder's copy of it differs: an untracked file, or a tracked one
// changed in the folder but not in the index. `add -A` never takes such a
// change (the path is outside the sparse definition), so counting it would
// keep the card amarillo for ever. Staged changes still count: an upload
// commits them.
bool is_hidden_folder_change(std::string_view line) {
  if (line.starts_with("? ")) return is_hidden_path(unquote_path(line.substr(2)));
  if (line.starts_with("1 ") && line.size() > 3 && line[2] == '.') {
    // "1 XY sub mH mI mW hH hI path"
    if (const auto path = after_fields(line, 8)) return is_hidden_path(unquote_path(*path));
  }
  return false;
}

enum class OriginHead { Unset, Named, Unknown };

// What `symbolic-ref --short refs/remotes/origin/HEAD` would print, read
// from the files: the branch after "origin/" (`name`), Unset when git would
// fail or print no "origin/..." name, Unknown when only git can tell.
OriginHead origin_head_from_files(const fs::path& git_dir, std::string& name) {
  const auto head = read_ref(git_dir, "refs/remotes/origin/HEAD");
  if (head.kind == RefValue::Kind::Missing || head.kind == RefValue::Kind::Object) return OriginHead::Unset;
  if (head.kind != RefValue::Kind::Symbolic || !head.text.starts_with(kOriginRefs)) return OriginHead::Unknown;
  // git follows a chain of symbolic refs to its end.
  const auto target = read_ref(git_dir, head.text);
  if (target.kind == RefValue::Kind::Symbolic || target.kind == RefValue::Kind::Unknown) return OriginHead::Unknown;
  const std::string branch = head.text.substr(kOriginRefs.size());
  // git shortens to "origin/<branch>" only when no ref of a stronger rule
  // has that short name; when one might, git itself decides.
  struct stat st {};
  const std::string short_name = fmt::format("origin/{}", branch);
  if (::lstat((git_dir / short_name).c_str(), &st) == 0) return OriginHead::Unknown;
  for (const auto* prefix : {"refs/", "refs/tags/", "refs/heads/"}) {
    if (read_ref(git_dir, prefix + short_name).kind != RefValue::Kind::Missing) return OriginHead::Unknown;
  }
  name = branch;
  return OriginHead::Named;
}

// Grey, with the given sentence, on the main branch, everything else empty.
ProjectStatus fallback_status(std::string summary) {
  ProjectStatus status;
  status.light = Light::Gris;
  status.summary = std::move(summary);
  status.on_default = true;
  status.online = false;
  status.published = false;
  return status;
}

// The two numbers of `rev-list --left-right --count`.
std::pair<std::uint32_t, std::uint32_t> two_counts(std::string_view text) {
  text = trim(text);
  const auto cut = text.find_first_of(" \t");
  if (cut == std::string_view::npos) return {0, 0};
  return {parse_count(trim(text.substr(0, cut))), parse_count(trim(text.substr(cut)))};
}

}  // namespace

std::string_view light_word(Light light) {
  switch (light) {
    case Light::Amarillo: return "amarillo";
    case Light::Azul: return "azul";
    case Light::Rojo: return "rojo";
    case Light::Gris: return "gris";
    default: return "verde";
  }
}

nlohmann::ordered_json status_json(const ProjectStatus& s) {
  nlohmann::ordered_json j;
  j["light"] = light_word(s.light);
  j["branch"] = s.branch;
  j["ahead"] = s.ahead;
  j["behind"] = s.behind;
  j["changes"] = s.changes;
  j["published"] = s.published;
  j["online"] = s.online;
  j["summary"] = s.summary;
  j["defaultBranch"] = s.default_branch;
  j["onDefault"] = s.on_default;
  j["baseAhead"] = s.base_ahead;
  j["baseBehind"] = s.base_behind;
  j["version"] = s.version;
  j["sinceVersion"] = s.since_version;
  return j;
}

std::string count_phrase(std::uint32_t count, std::string_view singular, std::string_view plural) {
  if (count == 1) return fmt::format("1 {}", singular);
  return fmt::format("{} {}", count, plural);
}

std::uint32_t parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

WorkingTreeState read_status_output(std::string_view porcelain) {
  WorkingTreeState state;
  while (!porcelain.empty()) {
    const auto nl = porcelain.find('\n');
    const std::string_view line = porcelain.substr(0, nl);
    porcelain.remove_prefix(nl == std::string_view::npos ? porcelain.size() : nl + 1);

    if (line.starts_with("# branch.oid ")) {
      state.unborn = trim(line.substr(13)) == "(initial)";
    } else if (line.starts_with("# branch.head ")) {
      state.branch = std::string(trim(line.substr(14)));
    } else if (line.starts_with("# branch.ab ")) {
      state.published = true;
      std::string_view rest = line.substr(12);
      while (!(rest = trim(rest)).empty()) {
        const auto cut = rest.find_first_of(" \t");
        const auto token = rest.substr(0, cut);
        rest.remove_prefix(token.size());
        if (token.starts_with('+')) state.ahead = parse_count(token.substr(1));
        if (token.starts_with('-')) state.behind = parse_count(token.substr(1));
      }
    } else if (line.starts_with("u ")) {
      ++state.unmerged;
      ++state.changes;
    } else if (!line.starts_with('#') && !trim(line).empty() && !is_hidden_folder_change(line)) {
      ++state.changes;
    }
  }
  return state;
}

void adopt_git_folder(const GitIdentity& identity, const fs::path& folder) {
  const auto history = history_dir_for(folder);
  if (!history) return;
  const fs::path dot_git = folder / ".git";
  std::error_code ec;
  // A .git file links to a repository kept elsewhere: not ours to move.
  if (!fs::is_directory(fs::symlink_status(dot_git, ec))) return;
  // Nothing at all may be there, not even a dangling link.
  if (fs::symlink_status(*history, ec).type() != fs::file_type::not_found) return;
  if (!create_private_dirs(history->parent_path())) return;
  // A rename, never a copy: across file systems it fails and the plain .git,
  // which works as well, stays where it is.
  if (std::rename(dot_git.c_str(), history->c_str()) != 0) return;
  (void)sparse_checkout_set(identity, folder);
}

std::string default_branch(const GitIdentity& identity, const fs::path& folder) {
  std::string name;
  OriginHead known = OriginHead::Unknown;
  if (const auto dir = plain_git_dir(folder)) known = origin_head_from_files(*dir, name);
  if (known == OriginHead::Named && !name.empty()) return name;
  if (known == OriginHead::Unknown) {
    if (auto out = git_run(identity, folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})) {
      const auto text = trim(*out);
      if (text.starts_with(kOriginShortPrefix) && text.size() > kOriginShortPrefix.size()) {
        return std::string(text.substr(kOriginShortPrefix.size()));
      }
    }
  }
  // One listing answers for both candidates; like `show-ref --verify`, it
  // leaves out a ref whose commit is missing.
  if (auto out = git_run(identity, folder,
                         {"for-each-ref", "--format=%(refname)", "refs/remotes/origin/main",
                          "refs/remotes/origin/master"})) {
    bool main = false, master = false;
    std::string_view rest = *out;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const auto line = trim(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      main = main || line == "refs/remotes/origin/main";
      master = master || line == "refs/remotes/origin/master";
    }
    if (main) return "main";
    if (master) return "master";
  }
  return "main";
}

ProjectStatus project_status(const GitIdentity& identity, const fs::path& folder, bool fetch) {
  if (!is_repository(folder)) {
    return fallback_status(fmt::format("No se encuentra el proyecto en {}", folder.string()));
  }
  adopt_git_folder(identity, folder);
  (void)sync_sparse_and_ignores(identity, folder);

  ProjectStatus s;
  s.online = true;
  if (fetch) s.online = git_ok(identity, folder, {"fetch", "--prune", "--tags", "--quiet", "origin"});

  const auto output = git_run(identity, folder, {"status", "--porcelain=v2", "--branch", "--untracked-files=all"});
  if (!output) return fallback_status(output.error());
  const auto tree = read_status_output(*output);
  s.branch = tree.branch;
  s.ahead = tree.ahead;
  s.behind = tree.behind;
  s.changes = tree.changes;
  s.published = tree.published;

  std::error_code ec;
  const bool conflict = fs::exists(merge_head_path(folder), ec) || tree.unmerged > 0;
  const bool pending = s.changes > 0 || s.ahead > 0 || !s.published;
  if (conflict) {
    s.light = Light::Rojo;
    s.summary = "Hay cambios que chocan con los del servidor";
  } else if (!s.online) {
    s.light = Light::Gris;
    s.summary = "Sin conexión con el servidor";
  } else if (s.behind > 0 && pending) {
    s.light = Light::Rojo;
    s.summary = "Tienes cambios y el servidor también: hay que integrarlos";
  } else if (s.behind > 0) {
    s.light = Light::Azul;
    s.summary = count_phrase(s.behind, "novedad en el servidor", "novedades en el servidor");
  } else if (!pending) {
    s.light = Light::Verde;
    s.summary = "Todo al día";
  } else if (s.changes > 0) {
    s.light = Light::Amarillo;
    s.summary = count_phrase(s.changes, "archivo modificado sin subir", "archivos modificados sin subir");
  } else if (s.published) {
    s.light = Light::Amarillo;
    s.summary = "Cambios guardados pendientes de subir";
  } else {
    s.light = Light::Amarillo;
    s.summary = "Versión de trabajo sin publicar";
  }

  s.default_branch = default_branch(identity, folder);
  if (s.branch == s.default_branch || s.branch.empty() || s.branch == "(detached)") {
    s.on_default = true;
    // Without any tag, or before the first commit, describe can only fail:
    // no need to start it.
    bool may_have_version = !tree.unborn;
    if (const auto dir = plain_git_dir(folder); may_have_version && dir) {
      may_have_version = has_tags(*dir).value_or(true);
    }
    if (may_have_version) {
      if (auto described = described_version(identity, folder)) {
        s.version = std::move(described->tag);
        s.since_version = described->since;
      }
    }
  } else {
    s.on_default = false;
    if (auto out = git_run(identity, folder,
                           {"rev-list", "--left-right", "--count", fmt::format("origin/{}...HEAD", s.default_branch)})) {
      std::tie(s.base_behind, s.base_ahead) = two_counts(*out);
    }
  }
  return s;
}

}  // namespace quenvar::git
