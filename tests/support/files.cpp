/*
 * Whole-file read and write helpers that use binary mode and throw std::runtime_error with the
 * path when a file cannot be opened or written.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenvar::testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no se pudo leer " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view content) {
  // The parent folders are created first, so writing into a new folder works.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("no se pudo escribir " + path.string());
}

}  // namespace quenvar::testing
