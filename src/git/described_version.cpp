#include "git/described_version.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "git/sparse.hpp"
#include "git/status.hpp"

namespace quenvar::git {

namespace {

struct Remembered {
  std::string inputs;
  DescribedVersion version;
};

std::mutex memory_mutex;
std::map<fs::path, Remembered>& memory() {
  static auto* remembered = new std::map<fs::path, Remembered>();  // lives as long as the process
  return *remembered;
}

// HEAD's commit from the files alone; empty when they cannot tell.
std::string head_from_files(const fs::path& git_dir) {
  std::string name = "HEAD";
  for (int depth = 0; depth < 5; ++depth) {
    const auto ref = read_ref(git_dir, name);
    if (ref.kind == RefValue::Kind::Object) return ref.text;
    if (ref.kind != RefValue::Kind::Symbolic) return {};
    name = ref.text;
  }
  return {};
}

// One file's identity and times; a rewrite (git replaces ref files by
// renaming a new one over them) changes at least one of them.
void append_stat(std::string& out, const fs::path& path, std::string_view label) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out += fmt::format("{} -\n", label);
    return;
  }
  out += fmt::format("{} {} {} {} {}.{} {}.{}\n", label, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

std::optional<DescribedVersion> read_describe_output(std::string_view text) {
  // "<tag>-<count>-g<abbreviated id>", read from the right: the tag itself
  // may hold any number of "-".
  const auto id_cut = text.rfind("-g");
  if (id_cut == std::string_view::npos || id_cut + 2 == text.size()) return std::nullopt;
  for (char c : text.substr(id_cut + 2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  const std::string_view rest = text.substr(0, id_cut);
  const auto count_cut = rest.rfind('-');
  if (count_cut == std::string_view::npos || count_cut == 0) return std::nullopt;
  const std::string_view count = rest.substr(count_cut + 1);
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return DescribedVersion{std::string(rest.substr(0, count_cut)), parse_count(count)};
}

std::optional<std::string> version_inputs(const fs::path& git_dir) {
  std::string inputs = head_from_files(git_dir);
  if (inputs.empty()) return std::nullopt;
  inputs += '\n';
  append_stat(inputs, git_dir / "packed-refs", "packed-refs");
  append_stat(inputs, git_dir / "shallow", "shallow");
  const fs::path tags = git_dir / "refs" / "tags";
  append_stat(inputs, tags, "tags");
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tags, ec), end; !ec && it != end; it.increment(ec)) {
    append_stat(inputs, it->path(), it->path().lexically_relative(tags).string());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
  return inputs;
}

std::optional<DescribedVersion> described_version(const GitIdentity& identity, const fs::path& folder) {
  // Read before git runs: a tag that arrives meanwhile makes the next
  // status ask again rather than trust an answer that predates it.
  const auto dir = plain_git_dir(folder);
  const auto inputs = dir ? version_inputs(*dir) : std::nullopt;
  if (inputs) {
    std::lock_guard guard(memory_mutex);
    const auto found = memory().find(*dir);
    if (found != memory().end() && found->second.inputs == *inputs) return found->second.version;
  }
  const auto out = git_run(identity, folder, {"describe", "--tags", "--long", "HEAD"});
  if (!out) return std::nullopt;
  auto version = read_describe_output(trim(*out));
  if (version && inputs) {
    std::lock_guard guard(memory_mutex);
    memory()[*dir] = Remembered{*inputs, *version};
  }
  return version;
}

void forget_described_versions() {
  std::lock_guard guard(memory_mutex);
  memory().clear();
}

}  // namespace quenvar::git
