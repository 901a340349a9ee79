#pragma once
// The per-user installation: every version in a folder of its own under
// ~/.local/lib/quenvar, and a symbolic link `current` to the one that runs.
// A version is unpacked into a hidden temporary folder and checked; only when
// the caller puts it in place is it renamed into place and `current`
// switched, by renaming a new link over the old one: at every moment
// `current` names a complete version.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quenvar::update {

namespace fs = std::filesystem;

inline constexpr std::string_view kCurrentLink = "current";

// ~/.local/lib/quenvar; a Spanish reason when there is no home folder.
std::expected<fs::path, std::string> default_install_root();

// A version unpacked and checked beside the installed ones, not yet in
// place. It holds the installation folder's lock (a second process
// installing at once is refused) until it is put in place or dropped; when
// dropped without being put in place, what was unpacked is thrown away, so
// whoever gives up between the two steps leaves nothing behind.
class UnpackedVersion {
 public:
  UnpackedVersion(UnpackedVersion&& other) noexcept;
  UnpackedVersion& operator=(UnpackedVersion&&) = delete;
  UnpackedVersion(const UnpackedVersion&) = delete;
  UnpackedVersion& operator=(const UnpackedVersion&) = delete;
  ~UnpackedVersion();

  // Renames the version into place and points `current` at it. On success
  // the program's path through `current`; on failure `current` and the
  // installed versions are as before and nothing of the package is left.
  std::expected<fs::path, std::string> put_in_place() &&;

 private:
  friend std::expected<UnpackedVersion, std::string> unpack_version(const fs::path&, std::string_view,
                                                                    std::string_view, std::string_view,
                                                                    std::stop_token);
  UnpackedVersion(fs::path root, std::string version, std::string program_name, int lock_fd);
  void discard();

  fs::path root_;
  std::string version_;
  std::string program_name_;
  std::optional<fs::path> unpacked_;
  int lock_fd_ = -1;
};

// Unpacks the (already verified) package `package` for `version` under
// `root`. The package must hold `program_name` as an executable regular file
// at its top. Nothing installed changes. When `stop` has been requested by
// the time the package is unpacked, what was unpacked goes and the failure
// is kStoppedByQuit.
std::expected<UnpackedVersion, std::string> unpack_version(const fs::path& root, std::string_view version,
                                                           std::string_view package, std::string_view program_name,
                                                           std::stop_token stop = {});

// unpack_version, then put_in_place at once.
std::expected<fs::path, std::string> install_version(const fs::path& root, std::string_view version,
                                                     std::string_view package, std::string_view program_name);

// The version `current` names under `root`, if any.
std::optional<std::string> current_version(const fs::path& root);

}  // namespace quenvar::update
