// A workflow file as committed by anyone with push rights (git::parse_workflow):
// whatever it holds, the reader ends in bounded time and memory, and every
// text of the action it offers is valid UTF-8 and writes as JSON.

#include <set>

#include "fuzz_check.hpp"
#include "git/runner.hpp"
#include "git/workflows.hpp"
#include "platform/json_text.hpp"

using namespace quenvar;

namespace {

void check_text(const std::string& text) { FUZZ_CHECK(fuzz::valid_utf8(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = fuzz::bytes(data, size);
  const auto info = git::parse_workflow("flujo.yml", content);
  if (content.find('\0') != std::string_view::npos || content.size() > git::kMaxWorkflowBytes) {
    FUZZ_CHECK(!info);  // unreadable
  }
  if (!info) return 0;

  FUZZ_CHECK(info->file == "flujo.yml");
  check_text(info->name);
  check_text(info->description);
  FUZZ_CHECK(info->description == git::workflow_description(git::lossy_utf8(content)));
  FUZZ_CHECK(info->danger == (git::is_destructive_workflow(info->name) || git::is_destructive_workflow(info->file)));
  std::set<std::string> names;
  for (const auto& input : info->inputs) {
    check_text(input.name);
    check_text(input.description);
    check_text(input.default_value);
    check_text(input.kind);
    for (const auto& option : input.options) check_text(option);
    FUZZ_CHECK(names.insert(input.name).second);  // each name once
  }

  const std::string json = platform::json_text(nlohmann::ordered_json(*info));
  FUZZ_CHECK(fuzz::valid_utf8(json));
  const auto back = nlohmann::json::parse(json, nullptr, false);
  FUZZ_CHECK(back.is_object() && back["name"] == info->name && back["inputs"].size() == info->inputs.size());

  std::vector<git::ActionInfo> list{*info, *info};
  git::sort_workflows(list);
  FUZZ_CHECK(list.size() == 2 && list[0] == *info);
  return 0;
}
