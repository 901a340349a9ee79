#include "git/history_move.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "git/data_dirs.hpp"

namespace quenvar::git {

namespace {

// The folder named after the application's identity, in which earlier
// versions kept the history folders.
constexpr std::string_view kOldProductFolder = "es.brisolde.quenvar";

// data_dir("LOCALAPPDATA") is <folder>/Brisolde/Quenvar; earlier versions
// kept the history folders in <folder>/es.brisolde.quenvar/historial.
std::optional<fs::path> old_history_root() {
  const auto data = data_dir("LOCALAPPDATA");
  if (!data) return std::nullopt;
  const fs::path maker = data->parent_path();
  if (data->filename() != kProductFolder || maker.filename() != kMakerFolder) return std::nullopt;
  return maker.parent_path() / kOldProductFolder / kHistoryFolder;
}

}  // namespace

void move_old_history_root(std::ostream& err) {
  const auto current = history_root();
  if (!current) return;
  std::error_code ec;
  // Already there (or something else is there, which is left alone).
  if (fs::exists(fs::symlink_status(*current, ec))) return;
  const auto old_root = old_history_root();
  if (!old_root || !fs::is_directory(fs::symlink_status(*old_root, ec))) return;
  (void)create_private_dirs(current->parent_path());
  fs::rename(*old_root, *current, ec);
  if (ec) err << fmt::format(fmt::runtime(kHistoryMoveFailed), current->string(), ec.message()) << '\n';
}

}  // namespace quenvar::git
