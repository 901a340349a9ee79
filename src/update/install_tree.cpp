#include "update/install_tree.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "update/tar_unpack.hpp"
#include "update/update_config.hpp"
#include "update/version.hpp"

namespace quenvar::update {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Removes a folder of ours, quietly: what cannot be removed is left for the
// next installation, never a reason to fail this one.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// A unique hidden name beside `base` for `pattern` (mkdtemp style).
std::expected<fs::path, std::string> make_temp_folder(const fs::path& root, std::string_view version) {
  std::string pattern = (root / fmt::format(".{}.tmp-XXXXXX", version)).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("no se pudo crear una carpeta en {} ({})", root.string(), errno_text()));
  ::chmod(pattern.c_str(), 0755);
  return fs::path(pattern);
}

// Held while this process installs: a second process installing into the
// same folder at once is refused instead of mixing its files with ours.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& root) {
    fd_ = ::open((root / ".instalando").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -2;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool busy() const { return fd_ == -2; }
  bool failed() const { return fd_ == -1; }

 private:
  int fd_ = -1;
};

std::expected<void, std::string> switch_current(const fs::path& root, std::string_view version) {
  const fs::path link = root / kCurrentLink;
  const fs::path temp = root / fmt::format(".{}.tmp-{}", kCurrentLink, ::getpid());
  ::unlink(temp.c_str());
  // Relative, so that the whole tree may be moved as one.
  if (::symlink(std::string(version).c_str(), temp.c_str()) != 0)
    return std::unexpected(fmt::format("no se pudo crear el enlace {} ({})", temp.string(), errno_text()));
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    const auto reason = errno_text();
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("no se pudo cambiar el enlace {} ({})", link.string(), reason));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> default_install_root() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return std::unexpected(std::string("no se encuentra la carpeta personal del usuario (HOME)"));
  return fs::path(home) / ".local" / "lib" / "quenvar";
}

std::optional<std::string> current_version(const fs::path& root) {
  std::error_code ec;
  const auto target = fs::read_symlink(root / kCurrentLink, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::expected<fs::path, std::string> install_version(const fs::path& root, std::string_view version,
                                                     std::string_view package, std::string_view program_name,
                                                     std::stop_token stop) {
  if (!is_safe_version_name(version))
    return std::unexpected(fmt::format("la versión «{}» no es un nombre de carpeta válido", version));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root))
    return std::unexpected(fmt::format("no se pudo crear la carpeta {} ({})", root.string(), ec.message()));

  FolderLock lock(root);
  if (lock.busy()) return std::unexpected(std::string(kAlreadyInstalling));
  if (lock.failed())
    return std::unexpected(fmt::format("no se puede escribir en la carpeta {} ({})", root.string(), errno_text()));

  if (stop.stop_requested()) return std::unexpected(std::string(kStoppedByQuit));
  auto temp = make_temp_folder(root, version);
  if (!temp) return std::unexpected(temp.error());
  if (auto unpacked = unpack_tar(package, *temp); !unpacked) {
    remove_quietly(*temp);
    return std::unexpected(unpacked.error());
  }
  // The program is ending: what was unpacked goes, nothing is switched.
  if (stop.stop_requested()) {
    remove_quietly(*temp);
    return std::unexpected(std::string(kStoppedByQuit));
  }
  struct stat program {};
  if (::lstat((*temp / program_name).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    remove_quietly(*temp);
    return std::unexpected(fmt::format("el paquete no contiene el programa {}", program_name));
  }

  // A folder of this version left by an earlier attempt is set aside, and
  // removed only once the new one is in place.
  const fs::path final_path = root / std::string(version);
  std::optional<fs::path> old;
  if (fs::symlink_status(final_path, ec).type() != fs::file_type::not_found) {
    auto aside = make_temp_folder(root, fmt::format("{}.old", version));
    if (!aside || ::rename(final_path.c_str(), (*aside / "v").c_str()) != 0) {
      if (aside) remove_quietly(*aside);
      remove_quietly(*temp);
      return std::unexpected(fmt::format("no se pudo apartar la carpeta {}", final_path.string()));
    }
    old = *aside;
  }
  if (::rename(temp->c_str(), final_path.c_str()) != 0) {
    const auto reason = errno_text();
    remove_quietly(*temp);
    if (old) ::rename((*old / "v").c_str(), final_path.c_str());
    return std::unexpected(fmt::format("no se pudo colocar la carpeta {} ({})", final_path.string(), reason));
  }
  if (auto switched = switch_current(root, version); !switched) {
    remove_quietly(final_path);
    if (old) ::rename((*old / "v").c_str(), final_path.c_str());
    return std::unexpected(switched.error());
  }
  if (old) remove_quietly(*old);
  return root / kCurrentLink / program_name;
}

}  // namespace quenvar::update
