// What `git status --porcelain=v2 --branch` printed, counted
// (git::read_status_output), and the project state written for the page.
// git's output reaches the reader through git_run, which repairs it to UTF-8
// first; the reader is also given the raw bytes, where it must only survive.

#include "fuzz_check.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "platform/json_text.hpp"

using namespace quenvar;

namespace {

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    ++lines;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::bytes(data, size);
  (void)git::read_status_output(raw);

  const std::string text = git::lossy_utf8(raw);
  const git::WorkingTreeState state = git::read_status_output(text);
  FUZZ_CHECK(state.unmerged <= state.changes);
  FUZZ_CHECK(state.changes <= line_count(text));
  FUZZ_CHECK(fuzz::valid_utf8(state.branch));
  FUZZ_CHECK(state.branch.find('\n') == std::string::npos);
  FUZZ_CHECK(git::trim(state.branch) == state.branch);
  if (!state.published) FUZZ_CHECK(state.ahead == 0 && state.behind == 0);

  git::ProjectStatus status;
  status.branch = state.branch;
  status.ahead = state.ahead;
  status.behind = state.behind;
  status.changes = state.changes;
  status.published = state.published;
  const std::string json = platform::json_text(git::status_json(status));
  FUZZ_CHECK(fuzz::valid_utf8(json));
  const auto back = nlohmann::json::parse(json, nullptr, false);
  FUZZ_CHECK(back.is_object());
  return 0;
}
