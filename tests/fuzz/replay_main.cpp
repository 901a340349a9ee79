// The entry point of the fuzz targets in an ordinary build: every file of the
// folders (or the files) named on the command line goes once through the
// target's LLVMFuzzerTestOneInput, in name order, so that the committed
// corpus is checked by CTest without clang. Each input gets the same bounds
// the fuzzer gives it: a time limit and a memory limit, so that an input that
// hangs or grows without end fails its test instead of the machine.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned kSecondsPerInput = 10;
constexpr rlim_t kMemoryLimit = rlim_t{2} << 30;  // bytes of data, as libFuzzer's default

// The input being run, for the signal handlers (plain bytes: written with write(2)).
char current_input[4096] = "";

void report_and_die(int signal_number) {
  const char* what = signal_number == SIGALRM ? "time limit reached on input: " : "input failed: ";
  (void)!write(STDERR_FILENO, what, std::strlen(what));
  (void)!write(STDERR_FILENO, current_input, std::strlen(current_input));
  (void)!write(STDERR_FILENO, "\n", 1);
  signal(SIGABRT, SIG_DFL);
  signal(signal_number, SIG_DFL);
  raise(signal_number == SIGALRM ? SIGABRT : signal_number);
}

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& named) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (std::filesystem::is_directory(named, ec)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(named, ec)) {
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else if (std::filesystem::is_regular_file(named, ec)) {
    files.push_back(named);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const auto found = inputs_of(argv[i]);
    if (found.empty()) {
      std::fprintf(stderr, "no input at %s\n", argv[i]);
      return 1;
    }
    files.insert(files.end(), found.begin(), found.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
    return 1;
  }

  const rlimit memory{kMemoryLimit, kMemoryLimit};
  setrlimit(RLIMIT_DATA, &memory);
  signal(SIGALRM, report_and_die);
  signal(SIGABRT, report_and_die);
  signal(SIGSEGV, report_and_die);

  auto slowest = std::chrono::steady_clock::duration::zero();
  std::string slowest_name;
  for (const auto& file : files) {
    std::snprintf(current_input, sizeof current_input, "%s", file.c_str());
    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    alarm(kSecondsPerInput);
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const auto took = std::chrono::steady_clock::now() - start;
    alarm(0);
    if (took > slowest) {
      slowest = took;
      slowest_name = file.filename().string();
    }
  }
  std::printf("%zu inputs replayed; slowest %s (%lld ms)\n", files.size(), slowest_name.c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  return 0;
}
