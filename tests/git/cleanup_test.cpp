// Clean-up after a work branch's review was merged on the server.

#include "git/cleanup.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "git/save_upload.hpp"
#include "git/sparse.hpp"
#include "git/status.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::FakeGitea;
using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::read_text;

// Uses show-ref with the full ref name and the fixture's user identity, so only the exit status
// decides.
bool has_local_branch(const GitFixture& f, const std::string& name) {
  return git_ok(f.user(), f.project(), {"show-ref", "--verify", "--quiet", "refs/heads/" + name});
}

// The user's work branch "revision" uploaded with one change, and its review
// merged into main on the server (a merge commit, as the server makes it).
// Returns the reviewed head.
std::string merged_review(const GitFixture& f) {
  f.in_project({"switch", "--quiet", "-c", "revision"});
  f.write_project("capitulo.txt", "Texto revisado\n");
  // Uploading the new branch creates it on the server. A failed upload throws, so no test
  // continues from a half-built review.
  const auto uploaded = commit_and_push(f.user(), f.project(), "Capítulo");
  if (!uploaded) throw std::runtime_error(uploaded.error());
  f.in_colleague({"fetch", "--quiet", "origin"});
  // `--no-ff` forces a merge commit even where a fast-forward would do. The returned HEAD is the
  // project's reviewed head, which the clean-up compares against.
  f.in_colleague({"merge", "--quiet", "--no-ff", "--no-edit", "origin/revision"});
  f.colleague_push();
  return head_commit(f.user(), f.project());
}

// After the clean-up the project is on main, up to date, at the server's merge commit, and holds
// the reviewed text. Only the local "revision" branch is gone.
TEST(CleanupOverHttp, AMergedReviewReturnsTheFolderToTheMainVersion) {
  FakeGitea gitea;
  // `.gitea` routes the fixture through the fake server over HTTP. The other tests here build
  // GitFixture without it.
  GitFixture f{GitFixture::Options{.gitea = &gitea}};
  const auto head = merged_review(f);

  EXPECT_TRUE(cleanup_merged_work_branch(f.user(), f.project(), "revision", "main", head));
  const auto status = project_status(f.user(), f.project(), false);
  EXPECT_EQ(status.branch, "main");
  EXPECT_EQ(status.summary, "Todo al día");
  EXPECT_EQ(head_commit(f.user(), f.project()), std::string(trim(f.git(f.server(), {"rev-parse", "main"}))));
  EXPECT_EQ(read_text(f.project() / "capitulo.txt"), "Texto revisado\n");
  EXPECT_FALSE(has_local_branch(f, "revision"));
  // The server's branch is not touched here.
  EXPECT_TRUE(git_ok(f.user(), f.server(), {"show-ref", "--verify", "--quiet", "refs/heads/revision"}));
}

// Every situation where the clean-up could lose something leaves the folder alone.
struct Refusal {
  std::string name;
  // `prepare` runs after the merged review and creates the one risky situation for its case.
  // `name` labels the test instance.
  std::function<void(const GitFixture&)> prepare;
};
// Lets gtest print the parameter by its name rather than as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class CleanupRefused : public ::testing::TestWithParam<Refusal> {};

// The branch, HEAD and porcelain status are captured after `prepare`. A refused clean-up must
// leave all three equal and keep "revision".
TEST_P(CleanupRefused, NothingIsTouched) {
  GitFixture f;
  const auto head = merged_review(f);
  GetParam().prepare(f);
  const auto branch_before = f.in_project({"branch", "--show-current"});
  const auto head_before = head_commit(f.user(), f.project());
  const auto status_before = f.in_project({"status", "--porcelain"});

  EXPECT_FALSE(cleanup_merged_work_branch(f.user(), f.project(), "revision", "main", head));
  EXPECT_EQ(f.in_project({"branch", "--show-current"}), branch_before);
  EXPECT_EQ(head_commit(f.user(), f.project()), head_before);
  EXPECT_EQ(f.in_project({"status", "--porcelain"}), status_before);
  EXPECT_TRUE(has_local_branch(f, "revision"));
}

// The cases are a modified tracked file, an untracked file, a commit past the reviewed head, and a
// switch to "otra". Because "otra" is created from revision, its HEAD still equals `head` and only
// the branch name differs. The last argument names each instance after `param.name`.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupRefused,
    ::testing::Values(
        Refusal{"OneModifiedFile", [](const GitFixture& f) { f.write_project("capitulo.txt", "Otro cambio\n"); }},
        Refusal{"OneNewFile", [](const GitFixture& f) { f.write_project("borrador.txt", "sin guardar\n"); }},
        Refusal{"OneMoreLocalCommit",
                [](const GitFixture& f) {
                  f.write_project("capitulo.txt", "Más texto\n");
                  f.project_commit("Después de la revisión");
                }},
        Refusal{"OnAnotherBranch", [](const GitFixture& f) { f.in_project({"switch", "--quiet", "-c", "otra"}); }}),
    [](const auto& info) { return info.param.name; });

TEST(Cleanup, OfflineTheSwitchAndTheDeletionStillRun) {
  GitFixture f;
  const auto head = merged_review(f);
  // The fetch before cutting off the server means origin/main already holds the merge, which is
  // where capitulo.txt's content comes from offline.
  f.project_fetch();
  f.cut_off_server();
  EXPECT_TRUE(cleanup_merged_work_branch(f.user(), f.project(), "revision", "main", head));
  EXPECT_EQ(f.in_project({"branch", "--show-current"}), "main\n");
  EXPECT_FALSE(has_local_branch(f, "revision"));
  EXPECT_EQ(read_text(f.project() / "capitulo.txt"), "Texto revisado\n");  // from the known origin/main
}

// cleanup_after_review_merge runs the steps without the head comparison. An unknown main name
// returns git's own message with the prefix and leaves the project on revision. A valid one
// switches and deletes.
TEST(Cleanup, TheStepsAloneAnswerGitsMessage) {
  GitFixture f;
  merged_review(f);
  auto missing = cleanup_after_review_merge(f.user(), f.project(), "revision", "no-existe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "La operación no se pudo completar: invalid reference: no-existe");
  EXPECT_EQ(f.in_project({"branch", "--show-current"}), "revision\n");
  EXPECT_TRUE(has_local_branch(f, "revision"));

  auto done = cleanup_after_review_merge(f.user(), f.project(), "revision", "main");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(f.in_project({"branch", "--show-current"}), "main\n");
  EXPECT_FALSE(has_local_branch(f, "revision"));
}

TEST(Cleanup, NamesGitWouldReadAsOptionsOrTheMainBranchAreRefusedBeforeGit) {
  GitFixture f;
  GitCallLog log;
  // An empty or option-like name gets the invalid-name message, and work equal to main gets the
  // main-version message. The final zero count shows none of the four cases ran git.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"--orphan=x", "main", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"revision", "-f", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"", "main", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"main", "main", "La versión principal no se puede borrar."},
  };
  for (const auto& [work, main, message] : cases) {
    auto result = cleanup_after_review_merge(f.user(), f.project(), work, main);
    ASSERT_FALSE(result) << work << " " << main;
    EXPECT_EQ(result.error(), message) << work << " " << main;
  }
  EXPECT_EQ(log.count(), 0u);
}

}  // namespace
}  // namespace quenvar::git
