// Workflow files written to break the reader: each is answered in bounded
// time and memory, either left out of the list or offered with valid UTF-8
// texts only.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "git/workflows.hpp"
#include "platform/json_text.hpp"
#include "store/sqlite.hpp"
#include "support/env_guard.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::git {
namespace {

using namespace std::string_literals;

// Runs `body` in a child process (a death test) that may use 10 seconds and
// 512 MB of data at most; the child exits 0 when the body returns true in time.
[[noreturn]] void run_bounded(const std::function<bool()>& body) {
  const rlimit memory{512u << 20, 512u << 20};
  setrlimit(RLIMIT_DATA, &memory);
  alarm(10);
  std::exit(body() ? 0 : 1);
}
#define EXPECT_BOUNDED(body) EXPECT_EXIT(run_bounded(body), ::testing::ExitedWithCode(0), "")

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(HostileWorkflow, AStrayCommaAtTheTopLevelIsMoreThanOneDocument) {
  for (const std::string content : {R"({"on": "workflow_dispatch"},)", ",", "on: workflow_dispatch\n,\n",
                                    "name: A\non: workflow_dispatch\n, , ,\n"}) {
    EXPECT_BOUNDED([&] { return !parse_workflow("coma.yml", content); }) << content;
  }
  // The same workflow without the comma is offered.
  EXPECT_TRUE(parse_workflow("json.yml", R"({"on": "workflow_dispatch"})"));
}

TEST(HostileWorkflow, NulBytesAndOversizedFilesAreUnreadable) {
  // The second byte NUL: the YAML reader would take the file for UTF-16LE
  // and decode half a surrogate pair into bytes that are not UTF-8.
  const std::string utf16 = utf16le("name: ") + "\x62\xD8"s + utf16le("\non: workflow_dispatch\n");
  EXPECT_FALSE(parse_workflow("utf16.yml", utf16));
  EXPECT_FALSE(parse_workflow("bom.yml", "\xFE\xFF"s + "\0o\0n\0:\0 \0w"s));
  EXPECT_FALSE(parse_workflow("nul.yml", "on: workflow_dispatch\nname: a\0b\n"s));

  const std::string manual = "on: workflow_dispatch\n# ";
  const std::string at_cap = manual + std::string(kMaxWorkflowBytes - manual.size(), 'x');
  EXPECT_TRUE(parse_workflow("tope.yml", at_cap));
  EXPECT_FALSE(parse_workflow("grande.yml", at_cap + "x"));
}

TEST(HostileWorkflow, EveryTextThatLeavesTheReaderIsValidUtf8) {
  const std::string cases[] = {
      // the bytes a UTF-16 reading made of half a surrogate pair, written directly
      "name: \"a\xED\xA1\xA2\"\non: workflow_dispatch\n",
      "name: \xFF\xFE\xC0\xAF\non: workflow_dispatch\n",
      "on:\n  workflow_dispatch:\n    inputs:\n      \"\xED\xB0\x80\":\n        description: '\xED\xA0\x80'\n"
      "        type: \xF4\x90\x80\x80\n        default: \xC1\xBF\n        options: [\"\xE0\x80\", \xFF]\n",
      "# comentario \xE2\x82\nname: x\non: workflow_dispatch\n",
  };
  for (const auto& content : cases) {
    const auto info = parse_workflow("\xFFtexto.yml", content);
    ASSERT_TRUE(info) << content;
    std::vector<std::string> texts = {info->file, info->name, info->description};
    for (const auto& input : info->inputs) {
      texts.insert(texts.end(), {input.name, input.description, input.kind, input.default_value});
      texts.insert(texts.end(), input.options.begin(), input.options.end());
    }
    for (const auto& text : texts) EXPECT_TRUE(store::is_valid_utf8(text)) << content;
    // Written as JSON, as list_actions does, without an exception.
    EXPECT_NO_THROW((void)nlohmann::ordered_json(*info).dump()) << content;
  }
  EXPECT_EQ(parse_workflow("a.yml", cases[0])->name, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The reader itself refuses the escape of half a surrogate pair: the file is left out.
  EXPECT_FALSE(parse_workflow("a.yml", "name: \"\\uD862x\"\non: workflow_dispatch\n"));
}

class HostileWorkflowRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = home_.root() / "proyecto";
    std::filesystem::create_directories(project_);
    git({"init", "-q"});
  }
  void git(const std::vector<std::string>& args) {
    const auto result = git_run(identity_, project_, args);
    ASSERT_TRUE(result) << result.error();
  }
  void write(const std::string& relative, const std::string& content) {
    const auto path = project_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  quenvar::testing::IsolatedHome home_;
  GitIdentity identity_{.name = "Prueba", .email = "prueba@example.org"};
  std::filesystem::path project_;
};

TEST_F(HostileWorkflowRepo, HostileFilesAreLeftOutAndTheOthersListed) {
  write(".gitea/workflows/coma.yml", R"({"on": "workflow_dispatch"},)");
  write(".gitea/workflows/solo-coma.yml", ",");
  write(".gitea/workflows/utf16.yml", utf16le("name: ") + "\x62\xD8"s + utf16le("\non: workflow_dispatch\n"));
  write(".gitea/workflows/grande.yml", "on: workflow_dispatch\n# " + std::string(kMaxWorkflowBytes, 'x'));
  write(".gitea/workflows/bien.yml", "name: Bien\non: workflow_dispatch\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "Flujos"});

  EXPECT_BOUNDED([&] {
    const auto workflows = collect_workflows(identity_, project_);
    return workflows.size() == 1 && workflows[0].file == "bien.yml";
  });
  // The file git shows with NUL bytes, or too large, is unreadable; the comma files are read (and dropped).
  EXPECT_FALSE(read_workflow_file(identity_, project_, ".gitea/workflows/utf16.yml"));
  EXPECT_FALSE(read_workflow_file(identity_, project_, ".gitea/workflows/grande.yml"));
  EXPECT_TRUE(read_workflow_file(identity_, project_, ".gitea/workflows/coma.yml"));
}

TEST_F(HostileWorkflowRepo, UnreadableFilesAloneDoNotHideTheOtherFolder) {
  write(".gitea/workflows/utf16.yml", utf16le("on: workflow_dispatch\n"));
  write(".github/workflows/otro.yml", "name: Otro\non: workflow_dispatch\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "Flujos"});
  const auto workflows = collect_workflows(identity_, project_);
  ASSERT_EQ(workflows.size(), 1u);
  EXPECT_EQ(workflows[0].file, "otro.yml");
}

}  // namespace
}  // namespace quenvar::git
