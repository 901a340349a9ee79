// The update package's unpacking (update::unpack_tar): any archive is
// unpacked or refused with a Spanish reason; whatever it does, nothing lands
// beside the target folder, links are relative and every file has one of the
// two modes the unpacking gives; once unpacked, no link leads out of it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "update/tar_unpack.hpp"

using namespace quenvar;
namespace fs = std::filesystem;

namespace {

// A folder of this process's own, made once, emptied after each input.
const fs::path& work_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quenvar-fuzz-tar-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return folder;
}

// Whether `path`, taken lexically from `root`, stays inside it.
bool inside(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = work_folder();
  const fs::path target = work / "v";
  std::error_code ec;
  fs::remove_all(target, ec);
  FUZZ_CHECK(fs::create_directory(target, ec));

  const auto result = update::unpack_tar(fuzz::bytes(data, size), target);
  if (!result) {
    FUZZ_CHECK(result.error().starts_with("el paquete "));
    FUZZ_CHECK(fuzz::valid_utf8(result.error()));
  }

  // Nothing beside the target folder, whatever happened.
  for (const auto& entry : fs::directory_iterator(work)) FUZZ_CHECK(entry.path() == target);
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    struct stat info {};
    FUZZ_CHECK(::lstat(path.c_str(), &info) == 0);
    if (S_ISLNK(info.st_mode)) {
      FUZZ_CHECK(fs::read_symlink(path).is_relative());
      // Followed through every link on its way (a loop of links leads
      // nowhere). Links are checked once all are made: a refused archive may
      // leave one that leads out, and the caller removes the folder.
      const fs::path lands = fs::weakly_canonical(path, ec);
      if (result && !ec) FUZZ_CHECK(lands == fs::canonical(target) || inside(fs::canonical(target), lands));
    } else if (S_ISREG(info.st_mode)) {
      const mode_t mode = info.st_mode & 07777;
      FUZZ_CHECK(mode == 0755 || mode == 0644);
    } else {
      FUZZ_CHECK(S_ISDIR(info.st_mode));
    }
  }
  fs::remove_all(target, ec);
  return 0;
}
