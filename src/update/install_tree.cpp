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
#include <utility>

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

// Taken while this process installs: a second process installing into the
// same folder at once is refused instead of mixing its files with ours.
// -1 with errno set when the lock file cannot be opened, -2 when busy.
int lock_folder(const fs::path& root) {
  const int fd = ::open((root / ".instalando").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -2;
  }
  return fd;
}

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

UnpackedVersion::UnpackedVersion(fs::path root, std::string version, std::string program_name, int lock_fd)
    : root_(std::move(root)), version_(std::move(version)), program_name_(std::move(program_name)), lock_fd_(lock_fd) {}

UnpackedVersion::UnpackedVersion(UnpackedVersion&& other) noexcept
    : root_(std::move(other.root_)),
      version_(std::move(other.version_)),
      program_name_(std::move(other.program_name_)),
      unpacked_(std::exchange(other.unpacked_, std::nullopt)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

UnpackedVersion::~UnpackedVersion() { discard(); }

void UnpackedVersion::discard() {
  if (unpacked_) remove_quietly(*unpacked_);
  unpacked_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::expected<UnpackedVersion, std::string> unpack_version(const fs::path& root, std::string_view version,
                                                           std::string_view package, std::string_view program_name,
                                                           std::stop_token stop) {
  if (!is_safe_version_name(version))
    return std::unexpected(fmt::format("la versión «{}» no es un nombre de carpeta válido", version));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root))
    return std::unexpected(fmt::format("no se pudo crear la carpeta {} ({})", root.string(), ec.message()));

  const int lock = lock_folder(root);
  if (lock == -2) return std::unexpected(std::string(kAlreadyInstalling));
  if (lock < 0)
    return std::unexpected(fmt::format("no se puede escribir en la carpeta {} ({})", root.string(), errno_text()));
  // From here on every way out that is not a success throws away what was
  // unpacked, as `result` goes.
  UnpackedVersion result(root, std::string(version), std::string(program_name), lock);

  auto temp = make_temp_folder(root, version);
  if (!temp) return std::unexpected(temp.error());
  result.unpacked_ = *temp;
  if (auto unpacked = unpack_tar(package, *temp); !unpacked) return std::unexpected(unpacked.error());
  // The program is ending: what was unpacked goes, nothing is put in place.
  if (stop.stop_requested()) return std::unexpected(std::string(kStoppedByQuit));
  struct stat program {};
  if (::lstat((*temp / program_name).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0)
    return std::unexpected(fmt::format("el paquete no contiene el programa {}", program_name));
  return result;
}

std::expected<fs::path, std::string> UnpackedVersion::put_in_place() && {
  if (!unpacked_) return std::unexpected(std::string("no hay ninguna versión desempaquetada que colocar"));
  const fs::path temp = *unpacked_;
  // A folder of this version left by an earlier attempt is set aside, and
  // removed only once the new one is in place.
  std::error_code ec;
  const fs::path final_path = root_ / version_;
  std::optional<fs::path> old;
  if (fs::symlink_status(final_path, ec).type() != fs::file_type::not_found) {
    auto aside = make_temp_folder(root_, fmt::format("{}.old", version_));
    if (!aside || ::rename(final_path.c_str(), (*aside / "v").c_str()) != 0) {
      if (aside) remove_quietly(*aside);
      return std::unexpected(fmt::format("no se pudo apartar la carpeta {}", final_path.string()));
    }
    old = *aside;
  }
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    const auto reason = errno_text();
    if (old && ::rename((*old / "v").c_str(), final_path.c_str()) == 0) remove_quietly(*old);
    return std::unexpected(fmt::format("no se pudo colocar la carpeta {} ({})", final_path.string(), reason));
  }
  unpacked_.reset();  // in place now: no longer ours to throw away
  if (auto switched = switch_current(root_, version_); !switched) {
    remove_quietly(final_path);
    if (old && ::rename((*old / "v").c_str(), final_path.c_str()) == 0) remove_quietly(*old);
    return std::unexpected(switched.error());
  }
  if (old) remove_quietly(*old);
  discard();  // lets the folder go
  return root_ / kCurrentLink / program_name_;
}

std::expected<fs::path, std::string> install_version(const fs::path& root, std::string_view version,
                                                     std::string_view package, std::string_view program_name) {
  auto unpacked = unpack_version(root, version, package, program_name);
  if (!unpacked) return std::unexpected(unpacked.error());
  return std::move(*unpacked).put_in_place();
}

}  // namespace quenvar::update
