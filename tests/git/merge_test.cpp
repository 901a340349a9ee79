/*
 * Tests the merge helpers: choosing a merge target from a status, spotting conflict markers,
 * splitting NUL-separated lists, and merging in real repositories. merge_ref either merges cleanly
 * or reports the clashing paths after putting HEAD, the files, the index and any autostash back as
 * they were. Otherwise it returns git's message behind a fixed prefix. prepare_merge aborts a
 * left-over merge, commits pending work with kDefaultCommitMessage and fetches, while
 * stage_all_changes refuses to stage while marker lines remain. The helpers build shared history
 * between a colleague clone, the server and the project through GitFixture.
 */
#include "git/merge.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "git/data_dirs.hpp"
#include "git/sparse.hpp"
#include "git/status.hpp"
#include "support/git_fixture.hpp"
#include "support/files.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::read_text;

// Full commit hash of the project's HEAD, trimmed of git's trailing newline.
std::string head_of(const GitFixture& f) { return std::string(trim(f.in_project({"rev-parse", "HEAD"}))); }

// Judged by the file at merge_head_path, which may sit in the history folder rather than in .git.
bool merge_in_progress(const GitFixture& f) { return fs::exists(merge_head_path(f.project())); }

// The server and the project both have `files` (path → text), committed.
void share(const GitFixture& f, const std::vector<std::pair<std::string, std::string>>& files) {
  // Every file goes into a single commit; after the fetch, the fast-forward-only merge leaves the
  // project's HEAD equal to the server's.
  for (const auto& [path, text] : files) f.write_colleague(path, text);
  f.colleague_commit("Base común");
  f.colleague_push();
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
}

// base_ahead stays 2 in every case, so only the published flag, the two behind counts, the branch
// kind and the default name vary.
ProjectStatus status_of(bool published, std::uint32_t behind, bool on_default, std::uint32_t base_behind,
                        std::string default_branch = "main") {
  ProjectStatus s;
  s.published = published;
  s.behind = behind;
  s.on_default = on_default;
  s.base_behind = base_behind;
  s.base_ahead = 2;
  s.default_branch = std::move(default_branch);
  return s;
}

// Rule shown by the cases: a published branch with behind > 0 merges "@{u}"; otherwise a branch
// other than the default with base_behind > 0 merges origin/<default>; otherwise there is nothing
// to merge.
TEST(MergeTarget, UpstreamFirstThenTheServersMainBranch) {
  struct Case {
    std::string name;
    ProjectStatus status;
    std::optional<MergeTarget> expected;
  };
  const Case cases[] = {
      {"main behind its upstream", status_of(true, 2, true, 0), MergeTarget{"@{u}", "server"}},
      {"work branch behind upstream and main", status_of(true, 1, false, 3), MergeTarget{"@{u}", "server"}},
      {"work branch lacking main's commits", status_of(true, 0, false, 3, "principal"),
       MergeTarget{"origin/principal", "base"}},
      {"unpublished work branch lacking main's commits", status_of(false, 4, false, 1),
       MergeTarget{"origin/main", "base"}},
      {"main up to date", status_of(true, 0, true, 0), std::nullopt},
      {"main, not published, behind counted", status_of(false, 2, true, 0), std::nullopt},
      {"work branch with all of main", status_of(true, 0, false, 0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_target(c.status), c.expected) << c.name;
}

// Only lines starting exactly with seven '<' or seven '>' count, even before CRLF; a bare
// "=======" line, eight characters, indentation or text in front do not count.
TEST(ConflictMarkers, OnlyGitsOuterMarkerLinesCount) {
  const std::pair<std::string, bool> cases[] = {
      {"a\n<<<<<<< Updated upstream\nb\n=======\nc\n>>>>>>> Stashed changes\n", true},
      {"<<<<<<< HEAD\r\nx\r\n", true},
      {"x\n>>>>>>>\n", true},
      {"Título\n=======\ntexto\n", false},  // a Markdown heading
      {"<<<<<<<< ocho\n", false},
      {"  <<<<<<< sangrado\n", false},
      {"texto <<<<<<< dentro\n", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_conflict_markers(text), expected) << text;
}

TEST(SplitNulList, EntriesOnceInOrder) {
  using namespace std::string_literals;
  // Duplicates are dropped while keeping the first position, empty entries are skipped, quotes
  // stay as they are, and a final piece with no NUL is kept.
  EXPECT_EQ(split_nul_list("b.txt\0a b.txt\0b.txt\0\0c\"d\0"s),
            (std::vector<std::string>{"b.txt", "a b.txt", "c\"d"}));
  EXPECT_EQ(split_nul_list("sin final"), (std::vector<std::string>{"sin final"}));
  EXPECT_TRUE(split_nul_list("").empty());
}

TEST(MergeRef, ACleanMergeIsMerged) {
  GitFixture f;
  f.colleague_publish("otro.txt", "del colega\n", "Otro");
  f.project_fetch();
  auto merged = merge_ref(f.user(), f.project(), "@{u}", false);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_FALSE(merged->conflict);
  EXPECT_EQ(read_text(f.project() / "otro.txt"), "del colega\n");
}

// c.txt changed only locally, so it merges cleanly and is left out of the conflict list.
TEST(MergeRef, TwoConflictingFilesGiveExactlyThosePathsAndNothingHalfDone) {
  GitFixture f;
  share(f, {{"a.txt", "uno\n"}, {"b b.txt", "dos\n"}, {"c.txt", "tres\n"}});
  f.write_colleague("a.txt", "uno del colega\n");
  f.write_colleague("b b.txt", "dos del colega\n");
  f.colleague_commit("Colega");
  f.colleague_push();
  f.write_project("a.txt", "uno mío\n");
  f.write_project("b b.txt", "dos mío\n");
  f.write_project("c.txt", "tres mío\n");
  const auto mine = f.project_commit("Mío");
  f.project_fetch();

  auto merged = merge_ref(f.user(), f.project(), "@{u}", false);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(merged->conflict);
  // The paths come back in git's order, and the name with a space arrives unquoted.
  EXPECT_EQ(merged->paths, (std::vector<std::string>{"a.txt", "b b.txt"}));
  // After a conflict nothing is half done: no MERGE_HEAD, HEAD is still the local commit, the
  // user's text is back and the index has no unmerged entries.
  EXPECT_FALSE(merge_in_progress(f));
  EXPECT_EQ(head_of(f), mine);
  EXPECT_EQ(read_text(f.project() / "a.txt"), "uno mío\n");
  EXPECT_TRUE(unmerged_paths(f.user(), f.project()).empty());
}

TEST(MergeRef, OverwrittenLocalChangesWithoutAutostashAreGitsMessage) {
  GitFixture f;
  f.colleague_publish("README.md", "# Informe del colega\n", "Colega");
  f.project_fetch();
  f.write_project("README.md", "# Informe mío\n");
  auto merged = merge_ref(f.user(), f.project(), "@{u}", false);
  ASSERT_FALSE(merged);
  // Without autostash git refuses, and the error is the fixed prefix plus git's first line; the
  // user's file is untouched.
  EXPECT_EQ(merged.error(),
            "La operación no se pudo completar: Your local changes to the following files would be overwritten by "
            "merge:");
  EXPECT_EQ(read_text(f.project() / "README.md"), "# Informe mío\n");
}

TEST(MergeRef, AutostashKeepsChangesThatDoNotCollide) {
  GitFixture f;
  f.colleague_publish("otro.txt", "del colega\n", "Otro");
  f.project_fetch();
  f.write_project("README.md", "# Informe mío\n");
  f.write_project("nuevo.txt", "sin guardar\n");
  auto merged = merge_ref(f.user(), f.project(), "@{u}", true);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_FALSE(merged->conflict);
  EXPECT_EQ(read_text(f.project() / "README.md"), "# Informe mío\n");
  EXPECT_EQ(read_text(f.project() / "nuevo.txt"), "sin guardar\n");
  EXPECT_EQ(read_text(f.project() / "otro.txt"), "del colega\n");
  // Autostash re-applied both the tracked edit and the untracked file, and the stash entry was
  // consumed.
  EXPECT_EQ(f.in_project({"stash", "list"}), "");
}

TEST(MergeRef, AutostashThatCannotPutChangesBackIsUndoneAndAConflict) {
  // git merges, fails to re-apply the set-aside changes, and still exits 0,
  // leaving markers in the file and unmerged entries in the index.
  GitFixture f;
  share(f, {{"informe.txt", "uno\ndos\ntres\n"}, {"notas.txt", "notas\n"}});
  f.write_colleague("informe.txt", "uno\nDOS DEL COLEGA\ntres\n");
  f.write_colleague("extra.txt", "nuevo en el servidor\n");
  f.colleague_commit("Colega");
  f.colleague_push();
  f.project_fetch();
  const auto before = head_of(f);
  f.write_project("informe.txt", "uno\nDOS MÍO\ntres\n");
  f.write_project("notas.txt", "notas preparadas\n");
  f.in_project({"add", "notas.txt"});  // staged before the merge
  f.write_project("suelto.txt", "sin seguimiento\n");

  auto merged = merge_ref(f.user(), f.project(), "@{u}", true);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(merged->conflict);
  EXPECT_EQ(merged->paths, (std::vector<std::string>{"informe.txt"}));
  // Back where it was: same commit, the user's text, nothing unmerged, no
  // stash entry left over, the staged change still staged.
  EXPECT_EQ(head_of(f), before);
  EXPECT_EQ(read_text(f.project() / "informe.txt"), "uno\nDOS MÍO\ntres\n");
  EXPECT_EQ(read_text(f.project() / "notas.txt"), "notas preparadas\n");
  EXPECT_EQ(read_text(f.project() / "suelto.txt"), "sin seguimiento\n");
  // The file brought by the server commit is gone too, so the whole merge was undone, not only the
  // stash.
  EXPECT_FALSE(fs::exists(f.project() / "extra.txt"));
  EXPECT_TRUE(unmerged_paths(f.user(), f.project()).empty());
  EXPECT_FALSE(merge_in_progress(f));
  EXPECT_EQ(f.in_project({"stash", "list"}), "");
  // The split between staged and unstaged changes survives the undo.
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only"}), "notas.txt\n");
  EXPECT_EQ(f.in_project({"diff", "--name-only"}), "informe.txt\n");
}

TEST(MergeRef, AnOptionLikeRefNeverReachesGit) {
  GitFixture f;
  GitCallLog log;
  // Leading dashes and the empty name are rejected before any process starts; the zero call count
  // on the log shows that git was never run.
  for (const std::string ref : {"--orphan=x", "-", ""}) {
    auto merged = merge_ref(f.user(), f.project(), ref, true);
    ASSERT_FALSE(merged) << ref;
    EXPECT_EQ(merged.error(), fmt::format("La operación no se pudo completar: «{}» no es una versión válida.", ref));
  }
  EXPECT_EQ(log.count(), 0u);
}

TEST(PrepareMerge, ACleanProjectGetsNoCommit) {
  GitFixture f;
  const auto before = head_of(f);
  // A project without changes gets no commit, and HEAD must stay where it was.
  auto status = prepare_merge(f.user(), f.project());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->changes, 0u);
  EXPECT_EQ(head_of(f), before);
}

TEST(PrepareMerge, PendingChangesAreSavedWithTheDefaultMessage) {
  GitFixture f;
  f.colleague_publish("otro.txt", "del colega\n", "Otro");
  f.write_project("nuevo.txt", "mío\n");
  auto status = prepare_merge(f.user(), f.project());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->changes, 0u);
  // One local commit holding nuevo.txt, and one server commit known because prepare_merge fetched.
  EXPECT_EQ(status->ahead, 1u);
  EXPECT_EQ(status->behind, 1u);  // the fetch happened
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), std::string(kDefaultCommitMessage) + "\n");
  EXPECT_EQ(f.in_project({"show", "--name-only", "--format=", "HEAD"}), "nuevo.txt\n");
}

TEST(PrepareMerge, ALeftOverMergeIsAbortedFirst) {
  GitFixture f;
  share(f, {{"a.txt", "uno\n"}});
  f.colleague_publish("a.txt", "del colega\n", "Colega");
  f.write_project("a.txt", "mío\n");
  const auto mine = f.project_commit("Mío");
  f.project_fetch();
  // A plain git merge stops on the conflict and leaves MERGE_HEAD behind, which is the state
  // prepare_merge must clear.
  ASSERT_FALSE(git_ok(f.user(), f.project(), {"merge", "--no-edit", "@{u}"}));
  ASSERT_TRUE(merge_in_progress(f));

  auto status = prepare_merge(f.user(), f.project());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(merge_in_progress(f));
  // The merge is aborted, not committed, so HEAD and the file are the user's own.
  EXPECT_EQ(head_of(f), mine);  // no commit of the half-done merge
  EXPECT_EQ(read_text(f.project() / "a.txt"), "mío\n");
}

TEST(PrepareMerge, OfflineIsNoConnection) {
  GitFixture f;
  f.write_project("nuevo.txt", "mío\n");
  // With the server out of reach, the fetch fails and the connection message is returned.
  f.cut_off_server();
  auto status = prepare_merge(f.user(), f.project());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Sin conexión con el servidor.");
}

TEST(StageAllChanges, NeverStagesWhileMarkersAreLeft) {
  // The state an autostash clash leaves behind (git's own merge, not ours):
  // unmerged entries, markers in the file, no merge in progress.
  GitFixture f;
  share(f, {{"informe.txt", "uno\n"}});
  f.colleague_publish("informe.txt", "del colega\n", "Colega");
  f.project_fetch();
  f.write_project("informe.txt", "mío\n");
  f.write_project("otro.txt", "otro\n");
  // git exits 0 even though re-applying the stash clashed, leaving markers and an unmerged entry.
  ASSERT_TRUE(git_ok(f.user(), f.project(), {"merge", "--no-edit", "--autostash", "@{u}"}));
  ASSERT_EQ(unmerged_paths(f.user(), f.project()), (std::vector<std::string>{"informe.txt"}));

  auto staged = stage_all_changes(f.user(), f.project());
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(),
            "Hay archivos que todavía tienen las dos versiones marcadas con <<<<<<< y >>>>>>>: «informe.txt». Deja "
            "en cada uno el texto que quieras conservar y vuelve a intentarlo.");
  // The refusal covers the whole staging step, so even the unrelated otro.txt was not added.
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only", "--", "otro.txt"}), "");  // nothing added
  EXPECT_EQ(unmerged_paths(f.user(), f.project()), (std::vector<std::string>{"informe.txt"}));

  // Once the user has kept the text they want, the file counts as settled.
  f.write_project("informe.txt", "mío y del colega\n");
  // With the markers gone, staging clears the unmerged entry and adds both files.
  auto again = stage_all_changes(f.user(), f.project());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(unmerged_paths(f.user(), f.project()).empty());
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only"}), "informe.txt\notro.txt\n");
}

TEST(StageAllChanges, AStrayGitkeepReincludedByACommittedRuleIsLeftOut) {
  GitFixture f;
  f.colleague_publish(".gitignore", "*.tmp\n!.gitkeep\n", "Reglas");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  f.write_project("vacia/.gitkeep", "");
  f.write_project("docs/nuevo.txt", "texto\n");
  f.write_project("borrador.tmp", "ignorado\n");
  // What a plain `add -A` does here: git refuses the whole add.
  ASSERT_FALSE(git_ok(f.user(), f.project(), {"add", "-A"}));
  auto staged = stage_all_changes(f.user(), f.project());
  ASSERT_TRUE(staged) << staged.error();
  // Only the ordinary new file is staged; the ignored .tmp file and the .gitkeep are left out, so
  // staging succeeds where add -A failed.
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only"}), "docs/nuevo.txt\n");
}

}  // namespace
}  // namespace quenvar::git
