// The daily commands on one project (state, upload, download, the main
// version's news) and how a repository operation's outcome is told.

#include "cli/cmd_sync.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "gitea/client.hpp"

namespace quenvar::cli {
namespace {

class ReportGitOutcome : public ::testing::Test {
 protected:
  CommandResult report(const git::OutcomeResult& result) {
    const ConsoleContext context{
        .config = {},
        .identity = {},
        .gitea = gitea::gitea_client_new(platform::make_http_client(), "http://127.0.0.1:9", "tok"),
        .login = "ana",
        .io = ConsoleIo{in_, out_, err_},
    };
    return report_git_outcome(context, result);
  }
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ReportGitOutcome, DonePrintsTheMessage) {
  EXPECT_TRUE(report(git::ok_outcome("Ahora trabajas en «informe\x1b[2J».")));
  EXPECT_EQ(out_.str(), "Ahora trabajas en «informe».\n");  // a name from others cannot drive the terminal
}

TEST_F(ReportGitOutcome, NotDoneIsTheErrorWithoutPrinting) {
  const auto result = report(git::failed_outcome("No se pudo subir."));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No se pudo subir.");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ReportGitOutcome, ConflictsListTheFilesAndTheWayOut) {
  const auto result = report(git::conflict_outcome({"a.txt", "docs/b.txt", "c\nd\x1b]0;x\x07.txt"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            std::string(git::kConflictMessage) +
                "\nArchivos afectados:\n  - a.txt\n  - docs/b.txt\n  - c d.txt\n"
                "Mira qué choca con «quenvar conflictos» y resuélvelo con «quenvar resolver».");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ReportGitOutcome, AGitFailureIsPassedOnAsItIs) {
  const auto result = report(std::unexpected(std::string("git: algo falló")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "git: algo falló");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace quenvar::cli
