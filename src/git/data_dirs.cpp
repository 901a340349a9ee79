/*
 * Works out per-user data folders and each project's history folder, and creates private folders.
 * data_dir takes its base from the given variable, then from XDG, then from the home folder.
 * history_dir_for joins history_root with the project's last path component and a 32-bit hash of
 * its path. is_repository and merge_head_path use that history folder when it exists, and
 * <folder>/.git otherwise.
 */
#include "git/data_dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

namespace quenvar::git {

namespace {

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

std::expected<fs::path, std::string> home_folder() {
  if (const char* home = env_value("HOME")) return fs::path(home);
  // A service started without HOME still has an entry in the user database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // Only an absolute home directory is accepted; an empty or relative entry falls through to the
  // error.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::unexpected(std::string(
      "No se encuentra la carpeta personal del usuario: define la variable HOME."));
}

std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::expected<fs::path, std::string> data_dir(std::string_view variable) {
  const std::string name(variable);
  fs::path base;
  if (const char* set = env_value(name.c_str())) {
    base = set;
  } else {
    // Only "APPDATA" maps to the configuration folders; every other variable name maps to the data
    // folders.
    const bool config = variable == "APPDATA";
    if (const char* xdg = env_value(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
        xdg != nullptr && xdg[0] == '/') {
      base = xdg;
    } else {
      auto home = home_folder();
      if (!home) return std::unexpected(home.error());
      base = config ? *home / ".config" : *home / ".local" / "share";
    }
  }
  return base / kMakerFolder / kProductFolder;
}

std::expected<fs::path, std::string> history_root() {
  auto dir = data_dir("LOCALAPPDATA");
  if (!dir) return dir;
  return *dir / kHistoryFolder;
}

std::uint32_t path_hash(std::string_view path) {
  path = strip_trailing_separators(path);
  std::uint32_t hash = 0x84222325u;  // low 32 bits of the FNV-1a 64-bit offset basis
  for (unsigned char byte : path) {
    hash ^= byte;
    hash *= 0x1b3u;  // low 32 bits of the FNV-1a 64-bit prime
  }
  return hash;
}

std::string history_name_part(std::string_view path) {
  path = strip_trailing_separators(path);
  const auto slash = path.rfind('/');
  // For example, "/srv/obras/casa/" gives "casa"; "/" leaves an empty last part and gives
  // "proyecto".
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "/" || last == "." || last == "..") return "proyecto";
  return std::string(last);
}

std::expected<fs::path, std::string> history_dir_for(const fs::path& project_folder) {
  auto root = history_root();
  if (!root) return root;
  const std::string& text = project_folder.native();
  // For example, "casa-0a1b2c3d": the hash is zero-padded to 8 lowercase hex digits.
  return *root / fmt::format("{}-{:08x}", history_name_part(text), path_hash(text));
}

bool is_repository(const fs::path& project_folder) {
  std::error_code ec;
  if (auto history = history_dir_for(project_folder); history && fs::is_directory(*history, ec)) {
    return true;
  }
  // symlink_status makes a .git file, or a dangling link, count as well.
  return fs::exists(fs::symlink_status(project_folder / ".git", ec));
}

fs::path merge_head_path(const fs::path& project_folder) {
  std::error_code ec;
  if (auto history = history_dir_for(project_folder); history && fs::is_directory(*history, ec)) {
    return *history / "MERGE_HEAD";
  }
  return project_folder / ".git" / "MERGE_HEAD";
}

std::expected<void, std::string> create_private_dirs(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  // Recurses up to the first existing ancestor; the root's parent is the root itself, which stops
  // the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_dirs(folder.parent_path()); !parent) return parent;
  }
  // EEXIST is tolerated when the folder appears between the check and mkdir; the check below
  // catches a non-folder with that name.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(
        fmt::format("No se pudo crear la carpeta {}: {}", folder.string(), std::strerror(errno)));
  }
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(fmt::format("No se pudo crear la carpeta {}: ya existe un archivo con ese nombre",
                                       folder.string()));
  }
  return {};
}

}  // namespace quenvar::git
