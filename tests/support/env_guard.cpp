/*
 * TempDir makes a unique folder with mkdtemp and deletes it recursively when destroyed. EnvGuard
 * saves each variable's earlier value before changing it and restores them all when it ends.
 * IsolatedHome uses both to point home and data folders into a temporary tree. shell runs a
 * command through popen and collects its standard output.
 */
#include "support/env_guard.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace quenvar::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenvar-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place and creates the folder, so pattern becomes the
  // folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

EnvGuard::~EnvGuard() {
  // Restored newest first, so a name set twice ends with the value it had before the first set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void EnvGuard::set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

IsolatedHome::IsolatedHome() {
  const auto& r = dir_.path();
  for (const char* sub : {"home", "appdata", "localappdata", "config", "data", "runtime"}) {
    std::filesystem::create_directories(r / sub);
  }
  std::filesystem::permissions(r / "runtime", std::filesystem::perms::owner_all);
  env_.set("HOME", (r / "home").string());
  env_.set("APPDATA", (r / "appdata").string());
  env_.set("LOCALAPPDATA", (r / "localappdata").string());
  env_.set("XDG_CONFIG_HOME", (r / "config").string());
  env_.set("XDG_DATA_HOME", (r / "data").string());
  env_.set("GIT_CONFIG_NOSYSTEM", "1");
  // Unset so that commits made under test take the current time, not a date from the caller's
  // environment.
  env_.set("GIT_AUTHOR_DATE", std::nullopt);
  env_.set("GIT_COMMITTER_DATE", std::nullopt);
}

ShellResult shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // -1 when the shell ended by a signal, and also when popen failed; out holds standard output
  // only.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quenvar::testing
