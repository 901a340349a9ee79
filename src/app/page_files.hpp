#pragma once
// The page files the program carries: every file of the page folder, turned
// into bytes when the program is built, each under its path with a leading
// "/" and with the media type it is served with.
#include <cstddef>
#include <span>
#include <string_view>

namespace quenvar::app {

struct PageFile {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  const unsigned char* data;
  std::size_t size;
};

// The table generated at build time from the page folder.
std::span<const PageFile> page_files();

// The file at `path` (as the web view asks for it: "/" stands for
// "/index.html"), or nullptr.
const PageFile* find_page_file(std::string_view path);

}  // namespace quenvar::app
