/*
 * Reruns the program from a new path with the same arguments: it reads this process's command line
 * and replaces the process image with execv.
 */
#include "update/restart.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace quenvar::update {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    // Each argument ends with a NUL, so the last one finds its NUL and no empty argument follows;
    // an unreadable file gives no arguments.
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::expected<void, std::string> exec_program(const std::filesystem::path& program) {
  const std::string path = program.string();
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  // The new program's path, not the old name, becomes argv[0], and execv needs the array ended by
  // a null pointer.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // What is buffered would be lost with the old image.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::execv(path.c_str(), argv.data());
  return std::unexpected(fmt::format("no se pudo abrir la versión nueva {} ({})", path, std::strerror(errno)));
}

}  // namespace quenvar::update
