#pragma once
// Test helpers: temporary folders and environment variables restored on exit.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenvar::testing {

// A fresh folder under the build's temporary area, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) environment variables for one scope.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  void set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points HOME, APPDATA, LOCALAPPDATA and the XDG folders at a temporary folder,
// so that no test reads or writes the real user's data or git configuration.
class IsolatedHome {
 public:
  IsolatedHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path appdata() const { return dir_.path() / "appdata"; }
  std::filesystem::path localappdata() const { return dir_.path() / "localappdata"; }

 private:
  TempDir dir_;
  EnvGuard env_;
};

// Runs a command line through /bin/sh (tests only) and returns its exit status
// and standard output; throws nothing.
struct ShellResult {
  int code = -1;
  std::string out;
};
ShellResult shell(const std::string& command);

}  // namespace quenvar::testing
