// Save and upload, download and bringing the main version's news, against
// the fake Gitea over HTTP with the user's token; a second clone plays a
// colleague working on the same server.

#include <gtest/gtest.h>

#include <functional>

#include "git/data_dirs.hpp"
#include "git/download.hpp"
#include "git/merge.hpp"
#include "git/news.hpp"
#include "git/save_upload.hpp"
#include "git/status.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::FakeGitea;
using quenvar::testing::GitFixture;
using quenvar::testing::uploads_received;
using quenvar::testing::read_text;

class SyncOverHttp : public ::testing::Test {
 protected:
  FakeGitea gitea;
  GitFixture f{GitFixture::Options{.gitea = &gitea}};

  // The colleague updates their clone to the server's `branch`.
  void colleague_to(const std::string& branch) const {
    // Fetches first so `origin/<branch>` reflects the server, then fast-forwards only: if the
    // colleague's clone has diverged, no merge commit is created.
    f.in_colleague({"fetch", "--quiet", "origin"});
    f.in_colleague({"switch", "--quiet", branch});
    f.in_colleague({"merge", "--quiet", "--ff-only", "origin/" + branch});
  }
  // Shared success check. A failing ASSERT here returns only from this helper, which skips the
  // dereferences below when the outcome is an error; the test itself carries on.
  void expect_ok(const OutcomeResult& result, const std::string& message) const {
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok) << result->message;
    EXPECT_EQ(result->message, message);
    // A successful outcome must also report no conflicted files.
    EXPECT_TRUE(result->conflicts.empty());
  }
};

// Walks one branch through its whole life: first publication, a plain upload, a download of a
// colleague's work, and finally a clashing upload.
TEST_F(SyncOverHttp, TheMainRoadEditUploadDownloadAndAConflict) {
  // A work branch of the user's own: the first upload publishes it.
  f.in_project({"switch", "--quiet", "-c", "capitulos"});
  f.write_project("capitulo1.txt", "Érase una vez\n");
  // Clears the request log so the token check below only sees this upload's traffic.
  gitea.clear_requests();
  expect_ok(commit_and_push(f.user(), f.project(), "  Primer capítulo \n"), "Cambios guardados y publicados.");
  EXPECT_EQ(f.server_head("capitulos"), f.project_head());
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s%n%an <%ae>"}), "Primer capítulo\nAna Pérez <ana@example.org>\n");
  // Publishing also set the upstream, so later uploads and downloads know their server branch.
  EXPECT_EQ(f.in_project({"rev-parse", "--abbrev-ref", "@{u}"}), "origin/capitulos\n");
  // Every request to the server carried the user's token.
  for (const auto& r : gitea.requests()) EXPECT_EQ(r.login, "ana") << r.path;

  f.write_project("capitulo1.txt", "Érase una vez un informe\n");
  // Now that the branch has an upstream, the same operation reports the plain upload message.
  expect_ok(commit_and_push(f.user(), f.project(), "Más texto"), "Cambios guardados y subidos.");
  EXPECT_EQ(f.server_file("capitulos", "capitulo1.txt"), "Érase una vez un informe\n");

  // The colleague edits another file; the download merges it.
  colleague_to("capitulos");
  f.write_colleague("capitulo2.txt", "Segundo capítulo\n");
  f.colleague_commit("Capítulo del colega");
  f.colleague_push();
  // The colleague touched only capitulo2.txt, so the download brings it in without any conflict.
  expect_ok(merge_from_server(f.user(), f.project()), "Proyecto actualizado.");
  EXPECT_EQ(read_text(f.project() / "capitulo2.txt"), "Segundo capítulo\n");
  EXPECT_EQ(f.project_head(), f.server_head("capitulos"));

  // Both edit the same lines: the upload stops at the conflict.
  f.write_colleague("capitulo1.txt", "Versión del colega\n");
  f.write_colleague("capitulo2.txt", "Segundo, del colega\n");
  f.colleague_commit("Colega cambia");
  f.colleague_push();
  const auto server_before = f.server_head("capitulos");
  f.write_project("capitulo1.txt", "Versión de Ana\n");
  f.write_project("capitulo2.txt", "Segundo, de Ana\n");
  f.write_project("capitulo3.txt", "Solo de Ana\n");
  // Clears the log so uploads_received counts only this attempt.
  gitea.clear_requests();
  auto result = commit_and_push(f.user(), f.project(), "Cambios de Ana");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message, kConflictMessage);
  // Only the two files edited on both sides are listed, in this order.
  EXPECT_EQ(result->conflicts, (std::vector<std::string>{"capitulo1.txt", "capitulo2.txt"}));
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), "Cambios de Ana\n");  // the local commit stays
  EXPECT_EQ(read_text(f.project() / "capitulo1.txt"), "Versión de Ana\n");
  // No merge is left in progress: the conflicting merge was abandoned and the working files show
  // the user's version.
  EXPECT_FALSE(fs::exists(merge_head_path(f.project())));
  EXPECT_EQ(f.server_head("capitulos"), server_before);
  // The server branch did not move and no upload request reached it.
  EXPECT_EQ(uploads_received(gitea), 0u);
  // With the merge abandoned, the status still sees both sides ahead of each other.
  EXPECT_EQ(project_status(f.user(), f.project(), false).summary,
            "Tienes cambios y el servidor también: hay que integrarlos");
}

TEST_F(SyncOverHttp, BlankMessageGetsTheDefaultText) {
  f.write_project("nuevo.txt", "texto\n");
  // A message of only spaces, a newline and a tab counts as blank and is replaced by
  // kDefaultCommitMessage.
  expect_ok(commit_and_push(f.user(), f.project(), " \n\t"), "Cambios guardados y subidos.");
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), std::string(kDefaultCommitMessage) + "\n");
  EXPECT_EQ(f.server_head("main"), f.project_head());
}

TEST_F(SyncOverHttp, AMessageThatLooksLikeAnOptionIsKeptAsTheMessage) {
  f.write_project("nuevo.txt", "texto\n");
  // The message is stored verbatim rather than read as options to commit.
  expect_ok(commit_and_push(f.user(), f.project(), "--amend -n"), "Cambios guardados y subidos.");
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), "--amend -n\n");
  // The history grows to two commits, so the new commit was added and the previous one was not
  // amended.
  EXPECT_EQ(f.in_project({"rev-list", "--count", "HEAD"}), "2\n");
}

TEST_F(SyncOverHttp, NothingChangedPushesNothing) {
  const auto before = f.project_head();
  gitea.clear_requests();
  // With no changes, the empty message produces no commit, yet the outcome is still reported as a
  // success.
  expect_ok(commit_and_push(f.user(), f.project(), ""), "Cambios guardados y subidos.");
  EXPECT_EQ(f.project_head(), before);
  EXPECT_EQ(uploads_received(gitea), 0u);
}

TEST_F(SyncOverHttp, ServerNewsOnOtherFilesAreMergedAndUploaded) {
  // The colleague's commit reaches main before the user commits, so this upload must first
  // integrate it.
  f.colleague_publish("del-colega.txt", "colega\n", "Colega");
  f.write_project("mio.txt", "mío\n");
  expect_ok(commit_and_push(f.user(), f.project(), "Mío"), "Cambios guardados y subidos.");
  EXPECT_EQ(f.server_head("main"), f.project_head());
  // A merge commit: the colleague's commit and the user's.
  EXPECT_EQ(f.in_project({"rev-list", "--count", "--merges", "-1", "HEAD"}), "1\n");
  EXPECT_EQ(f.server_file("main", "del-colega.txt"), "colega\n");
  EXPECT_EQ(f.server_file("main", "mio.txt"), "mío\n");
}

TEST_F(SyncOverHttp, AStrayGitkeepDoesNotBlockTheUpload) {
  // A committed rule re-includes .gitkeep, which outranks the generated
  // exclusions: git lists the stray file again and a plain `add -A` fails.
  f.colleague_publish(".gitignore", "*.tmp\n!.gitkeep\n", "Reglas");
  expect_ok(merge_from_server(f.user(), f.project()), "Proyecto actualizado.");
  // An empty placeholder in an otherwise empty directory.
  f.write_project("vacia/.gitkeep", "");
  // The stray .gitkeep does not count as a change in the status summary.
  EXPECT_EQ(project_status(f.user(), f.project(), false).summary, "Todo al día");
  // Uploading with only that file present must succeed and not fail while staging.
  expect_ok(commit_and_push(f.user(), f.project(), ""), "Cambios guardados y subidos.");

  f.write_project("docs/informe.txt", "texto\n");
  expect_ok(commit_and_push(f.user(), f.project(), "Informe"), "Cambios guardados y subidos.");
  // The server tree holds exactly these three files; the .gitkeep was never committed.
  EXPECT_EQ(f.git(f.server(), {"ls-tree", "-r", "--name-only", "main"}), ".gitignore\nREADME.md\ndocs/informe.txt\n");
}

TEST_F(SyncOverHttp, DownloadKeepsUncommittedChangesThatDoNotCollide) {
  // The colleague adds a new file while the user has an edited tracked file and an untracked one;
  // neither touches the colleague's file.
  f.colleague_publish("del-colega.txt", "colega\n", "Colega");
  f.write_project("README.md", "# Informe de Ana\n");
  f.write_project("borrador.txt", "sin guardar\n");
  expect_ok(merge_from_server(f.user(), f.project()), "Proyecto actualizado.");
  EXPECT_EQ(read_text(f.project() / "del-colega.txt"), "colega\n");
  EXPECT_EQ(read_text(f.project() / "README.md"), "# Informe de Ana\n");
  EXPECT_EQ(read_text(f.project() / "borrador.txt"), "sin guardar\n");
  EXPECT_EQ(f.project_head(), f.server_head("main"));
  // No stash entry remains, so any changes set aside during the download were restored.
  EXPECT_EQ(f.in_project({"stash", "list"}), "");
}

TEST_F(SyncOverHttp, DownloadWithNothingToBring) {
  // With nothing new on the server, the download reports that the project was already up to date.
  expect_ok(merge_from_server(f.user(), f.project()), "El proyecto ya estaba al día.");
  // A branch without upstream, even with news on main.
  f.in_project({"switch", "--quiet", "-c", "local"});
  f.colleague_publish("otro.txt", "x\n", "Otro");
  expect_ok(merge_from_server(f.user(), f.project()), "El proyecto ya estaba al día.");
}

TEST_F(SyncOverHttp, ADownloadThatClashesWithUnsavedChangesLeavesThemAndUploadsNoMarkers) {
  // git merges, cannot put the set-aside changes back, and exits 0 with
  // markers in the file; the download must not call that an update.
  f.colleague_publish("README.md", "# Informe del colega\n", "Colega");
  const auto before = f.project_head();
  f.write_project("README.md", "# Informe de Ana\n");

  // Both sides changed README.md, but the user's change is uncommitted.
  auto result = merge_from_server(f.user(), f.project());
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->message, kConflictMessage);
  EXPECT_EQ(result->conflicts, (std::vector<std::string>{"README.md"}));
  // HEAD is back where it started, so the merge was undone and is not reported as an update.
  EXPECT_EQ(f.project_head(), before);
  EXPECT_EQ(read_text(f.project() / "README.md"), "# Informe de Ana\n");
  // No unmerged index entries are left behind for a later upload to commit with markers.
  EXPECT_TRUE(unmerged_paths(f.user(), f.project()).empty());

  // The later upload saves the user's text and stops at the real conflict.
  auto upload = commit_and_push(f.user(), f.project(), "Mío");
  ASSERT_TRUE(upload) << upload.error();
  EXPECT_EQ(upload->conflicts, (std::vector<std::string>{"README.md"}));
  // The server keeps the colleague's text while the local HEAD holds the user's.
  EXPECT_EQ(f.server_file("main", "README.md"), "# Informe del colega\n");
  EXPECT_EQ(f.in_project({"show", "HEAD:README.md"}), "# Informe de Ana\n");
}

TEST_F(SyncOverHttp, NewsOfTheMainVersion) {
  // On main itself, there is nothing to bring from the main version.
  expect_ok(merge_main_into_work_branch(f.user(), f.project()), "Ya estás en la versión principal.");

  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  f.write_project("trabajo.txt", "mío\n");
  expect_ok(commit_and_push(f.user(), f.project(), "Trabajo"), "Cambios guardados y publicados.");
  // The work branch was just created from an up-to-date main, so there are no news.
  expect_ok(merge_main_into_work_branch(f.user(), f.project()),
            "Ya tenías las últimas novedades de la versión principal.");

  // Published, clean, up to date with its upstream: merged and uploaded.
  f.colleague_publish("principal.txt", "novedad\n", "Novedad en main");
  expect_ok(merge_main_into_work_branch(f.user(), f.project()),
            "Novedades de la versión principal integradas y subidas.");
  EXPECT_EQ(read_text(f.project() / "principal.txt"), "novedad\n");
  EXPECT_EQ(f.server_head("trabajo"), f.project_head());

  // With unsaved changes: merged, the changes still there, nothing uploaded.
  f.colleague_publish("principal2.txt", "otra\n", "Otra novedad");
  f.write_project("trabajo.txt", "mío, sin guardar\n");
  const auto server_before = f.server_head("trabajo");
  expect_ok(merge_main_into_work_branch(f.user(), f.project()),
            "Novedades de la versión principal integradas. Guarda y sube cuando quieras.");
  EXPECT_EQ(read_text(f.project() / "principal2.txt"), "otra\n");
  EXPECT_EQ(read_text(f.project() / "trabajo.txt"), "mío, sin guardar\n");
  // Only the user's unsaved file differs from HEAD; the merged news is committed.
  EXPECT_EQ(f.in_project({"diff", "--name-only"}), "trabajo.txt\n");
  EXPECT_EQ(f.server_head("trabajo"), server_before);
}

TEST_F(SyncOverHttp, NewsThatClashWithTheWorkBranchAreAConflict) {
  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  f.write_project("README.md", "# Informe de Ana\n");
  expect_ok(commit_and_push(f.user(), f.project(), "Trabajo"), "Cambios guardados y publicados.");
  f.colleague_publish("README.md", "# Informe del colega\n", "Colega");
  // Recorded so the test can check that the clashing merge leaves no commit behind.
  const auto before = f.project_head();
  auto result = merge_main_into_work_branch(f.user(), f.project());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->conflicts, (std::vector<std::string>{"README.md"}));
  EXPECT_EQ(f.project_head(), before);
  // No merge is left in progress after the conflict is reported.
  EXPECT_FALSE(fs::exists(merge_head_path(f.project())));
}

TEST_F(SyncOverHttp, OfflineEachAnswersNoConnection) {
  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  f.write_project("nuevo.txt", "mío\n");
  // Every operation below fails at the network step.
  f.cut_off_server();
  // Each entry pairs a name with its operation, so a failure message names the operation that
  // misbehaved.
  const std::pair<std::string, std::function<OutcomeResult()>> operations[] = {
      {"upload", [&] { return commit_and_push(f.user(), f.project(), "Sin red"); }},
      {"download", [&] { return merge_from_server(f.user(), f.project()); }},
      {"news", [&] { return merge_main_into_work_branch(f.user(), f.project()); }},
  };
  for (const auto& [name, run] : operations) {
    auto result = run();
    // A fatal assertion stops the test at the first operation that does not fail.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Sin conexión con el servidor.") << name;
  }
  // The upload made its commit before the fetch failed.
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), "Sin red\n");
}

TEST_F(SyncOverHttp, ARefusedTokenIsRefusedAccess) {
  // A token the server rejects; the download must report refused access, not a lost connection.
  const auto stranger = git_identity("ana", "", "", "token-caducado", gitea.base_url());
  auto result = merge_from_server(stranger, f.project());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "El servidor ha rechazado el acceso.");
}

}  // namespace
}  // namespace quenvar::git
