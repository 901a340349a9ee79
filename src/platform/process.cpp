/*
 * Runs child programs without a shell and collects their output, with helpers for building
 * environments and finding executables. run_process checks the working folder, makes two pipes,
 * sets up spawn actions (standard input from /dev/null, the pipes on descriptors 1 and 2, an
 * optional change of folder), starts the child, drains both pipes until each ends, then reaps the
 * child. Fd and SpawnActions release their resources on every early return. The environment
 * helpers edit the "NAME=value" lists that callers pass as ProcessRequest::env.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

extern char** environ;

namespace quenvar::platform {

namespace {

std::string system_error_text(int code) {
  return fmt::format("{} (código {})", std::strerror(code), code);
}

SpawnError other_error(int code) { return SpawnError{SpawnFailure::Other, system_error_text(code)}; }

// Closes a file descriptor once, on every path out of run_process.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Remembers whether init succeeded, so destroy is only called on an initialized action set.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// stat follows links, so a link to an executable regular file counts; access checks execute
// permission for the real user.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The character right after the name must be '=', so removing "HOME" drops "HOME=/x" but keeps
// "HOMEDIR=/y" and a bare "HOME".
void env_remove(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
  });
}

// Earlier entries are removed first, so the list never holds two values for one name.
void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  env_remove(env, name);
  env.push_back(std::string(name) + "=" + std::string(value));
}

// Linux only: the link /proc/self/exe names the running binary; any read failure gives an empty
// path.
std::filesystem::path self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : p;
}

// Splits PATH on colons: for "/usr/bin::bin:/bin" it checks /usr/bin, skips the empty and relative
// entries, then checks /bin.
std::filesystem::path find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  const std::string_view all(path);
  std::size_t start = 0;
  for (;;) {
    const auto colon = all.find(':', start);
    const auto entry = all.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.empty() && entry.front() == '/') {
      auto candidate = std::filesystem::path(entry) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return {};
}

std::expected<ProcessResult, SpawnError> run_process(const ProcessRequest& request) {
  // A missing working folder must not read as a missing program, which is what
  // the spawn itself would answer.
  if (!request.working_dir.empty()) {
    struct stat st {};
    if (::stat(request.working_dir.c_str(), &st) != 0) return std::unexpected(other_error(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(other_error(ENOTDIR));
  }

  // Close-on-exec keeps these ends out of any child; the dup2 actions below give the child its own
  // copies at 1 and 2 without that flag.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(other_error(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(other_error(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(other_error(ENOMEM));
  // With /dev/null as input, a child that reads standard input sees end of file at once instead of
  // waiting.
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
  if (rc == 0 && !request.working_dir.empty()) {
    rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir.c_str());
  }
  if (rc != 0) return std::unexpected(other_error(rc));

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(request.env.size() + 1);
  for (const auto& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A name without a slash is searched on PATH by posix_spawnp; anything with a slash is used as
  // given.
  const bool search = request.program.find('/') == std::string::npos;
  rc = search ? ::posix_spawnp(&pid, request.program.c_str(), actions.get(), nullptr, argv.data(), envp.data())
              : ::posix_spawn(&pid, request.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) {
    // Only ENOENT from the spawn is reported as a missing program; the working folder was checked
    // earlier for this reason.
    if (rc == ENOENT) return std::unexpected(SpawnError{SpawnFailure::ProgramNotFound, system_error_text(rc)});
    return std::unexpected(other_error(rc));
  }
  // The parent must drop its write ends, or the reads below would never see end of file after the
  // child exits.
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  int read_error = 0;
  // Both pipes are polled together, so a child filling one pipe never blocks while the other is
  // being read.
  std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  std::array<char, 65536> buffer{};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (n < 0) read_error = errno;
        fds[i].fd = -1;  // ignored by poll from now on
        --open_count;
      }
    }
  }
  out_read.reset();
  err_read.reset();

  int status = 0;
  // The child is reaped even after a read error, which is reported only afterwards.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(other_error(errno));
  }
  if (read_error != 0) return std::unexpected(other_error(read_error));
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

}  // namespace quenvar::platform
