/*
 * Tests for the module that hides committed rule files and copies their rules. Fixed
 * sparse-checkout patterns keep .gitignore, .gitattributes, .gitkeep and two template folders at
 * the root out of the working folder. Their rules are rewritten into info/exclude and
 * info/attributes of the history folder, rooted at the folder each file came from.
 * sync_sparse_and_ignores records the commit it copied from in info/quenvar-head and skips all
 * work while HEAD still matches. The fixture's colleague_* and project_* steps publish and fetch
 * commits. head_commit and read_ref, which read ref files directly, are compared with git's own
 * answers.
 */
#include "git/sparse.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/data_dirs.hpp"
#include "git/status.hpp"
#include "support/git_fixture.hpp"
#include "support/files.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::read_text;

// Dereferencing history_dir_for assumes the project has a history-folder path, which holds for
// every fixture project used here.
fs::path info_dir(const fs::path& project) { return *history_dir_for(project) / "info"; }

// Identity of a file's content on disk: a rewrite changes at least one of them.
struct FileStamp {
  ino_t inode = 0;
  // Nanoseconds are compared as well, since two writes within one second share tv_sec.
  timespec modified{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};
// A path that cannot be stat'ed gives a default stamp, which equals the stamp of any other such
// path.
FileStamp stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // A file replaced by a new one gets a new inode, and a write in place changes st_mtim, so either
  // rewrite changes the stamp.
  return {st.st_ino, st.st_mtim};
}

// Every generated info file is expected to begin with kGeneratedHeader.
std::string expected_header() { return std::string(kGeneratedHeader); }

TEST(RootedPattern, RewritesRulesOfASubFolderForTheRoot) {
  struct Case {
    std::string folder, pattern, expected;
  };
  const Case cases[] = {
      {"docs", "build/", "/docs/**/build/"},
      {"docs", "/out", "/docs/out"},
      {"docs", "img/*.png", "/docs/img/*.png"},
      {"docs", "*.tmp", "/docs/**/*.tmp"},
      {"docs", "keep.txt", "/docs/**/keep.txt"},
      {"docs", "*.pdf", "/docs/**/*.pdf"},
      {"a/b", "logs/", "/a/b/**/logs/"},
      {"a/b", "/cache/", "/a/b/cache/"},
      {"a/b", "x/y/", "/a/b/x/y/"},
      {"docs", "  build/", "/docs/**/  build/"},
  };
  for (const auto& c : cases) EXPECT_EQ(rooted_pattern(c.folder, c.pattern), c.expected) << c.folder << " " << c.pattern;
}

// The output starts with a comment naming the source path. From ignore files, comment and blank
// lines are dropped, a line ending without a newline is still kept, and a line that begins with a
// space before # is a rule. From attribute files, each line is trimmed first, so an indented #
// line is still a comment.
TEST(CopiedRules, FollowTheFileKindAndFolder) {
  struct Case {
    std::string path, content, expected;
  };
  const Case cases[] = {
      // Root ignore rules are copied as they are, leading spaces included;
      // comments and blank lines never; a trailing CR goes.
      {".gitignore", "# comentario\n\n*.tmp\r\n  espacio\n\\#almohadilla\n!keep.txt\n",
       "# .gitignore\n*.tmp\n  espacio\n\\#almohadilla\n!keep.txt\n"},
      // Nested ignore rules are rooted; "!" stays in front; spaces stay after the prefix.
      {"docs/.gitignore", "build/\n/out\nimg/*.png\n*.tmp\n!keep.txt\n  espacio\n\\#x\n # no es comentario",
       "# docs/.gitignore\n/docs/**/build/\n/docs/out\n/docs/img/*.png\n/docs/**/*.tmp\n!/docs/**/keep.txt\n"
       "/docs/**/  espacio\n/docs/**/\\#x\n/docs/**/ # no es comentario\n"},
      {"a/b/.gitignore", "logs/\n", "# a/b/.gitignore\n/a/b/**/logs/\n"},
      // Attribute rules are trimmed; macros live only at the root; a nested
      // pattern without attributes keeps one space after it.
      {".gitattributes", "  *.pdf binary  \n[attr]doc text eol=lf\n  # comentario\n",
       "# .gitattributes\n*.pdf binary\n[attr]doc text eol=lf\n"},
      {"docs/.gitattributes", "*.pdf binary\n[attr]doc text\nsolo\n\tinformes/*.docx   -diff  merge=binary \n",
       "# docs/.gitattributes\n/docs/**/*.pdf binary\n/docs/**/solo \n/docs/informes/*.docx -diff  merge=binary\n"},
      // A file with no rules still names itself.
      {"docs/.gitignore", "\n# nada\n", "# docs/.gitignore\n"},
      // Only the exact names count.
      {".GITIGNORE", "*.tmp\n", ""},
      {"docs/.gitignore.bak", "*.tmp\n", ""},
      {"docs/gitattributes", "*.pdf binary\n", ""},
  };
  // The matching is case-sensitive and on the whole file name, so a look-alike path gives an empty
  // string rather than a header.
  for (const auto& c : cases) EXPECT_EQ(copied_rules(c.path, c.content), c.expected) << c.path;
}

// A path is hidden when any of its parts is exactly .gitignore, .gitattributes or .gitkeep, so a
// folder named .gitkeep hides what is inside it. A path below one of the two template folders at
// the root is hidden too. The bare folder names, the same folders nested deeper, upper-case names
// and names that only contain a rule-file name are not.
TEST(HiddenPath, MirrorsTheSparsePatterns) {
  const std::pair<std::string, bool> cases[] = {
      {".gitignore", true},         {"docs/.gitignore", true},     {"a/b/.gitattributes", true},
      {"vacia/.gitkeep", true},     {".gitkeep/dentro.txt", true}, {".gitea/workflows/x.yml", true},
      {".github/x", true},          {"docs/.github/x", false},     {".gitea", false},
      {".github", false},           {"informe.txt", false},        {"docs/.gitignore.txt", false},
      {"docs/x.gitkeep", false},    {".GITKEEP", false},           {"gitea/x", false},
  };
  for (const auto& [path, hidden] : cases) EXPECT_EQ(is_hidden_path(path), hidden) << path;
}

// After a fast-forward merge brings in the rule files, one call writes three info files. exclude
// holds the header, the copied ignore rules and then kHiddenExcludeBlock. attributes holds only
// copied rules, with no hidden block. quenvar-head holds the merged HEAD. docs/.GITIGNORE is not a
// rule file, so it is neither copied nor hidden.
TEST(SyncSparseAndIgnores, CopiesCommittedRulesAndMarksTheHead) {
  GitFixture f;
  f.write_colleague(".gitignore", "*.tmp\n");
  f.write_colleague("docs/.gitignore", "build/\n!keep.txt\n");
  f.write_colleague("docs/.gitattributes", "*.pdf binary\n[attr]doc text\n");
  f.write_colleague(".gitattributes", "[attr]doc text\n*.docx -diff\n");
  f.write_colleague("docs/.GITIGNORE", "nunca\n");
  f.write_colleague("docs/informe.txt", "texto\n");
  f.colleague_commit("Reglas");
  f.colleague_push();
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});

  ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  const auto info = info_dir(f.project());
  EXPECT_EQ(read_text(info / "exclude"), expected_header() +
                                            "# .gitignore\n*.tmp\n"
                                            "# docs/.gitignore\n/docs/**/build/\n!/docs/**/keep.txt\n" +
                                            std::string(kHiddenExcludeBlock));
  EXPECT_EQ(read_text(info / "attributes"), expected_header() +
                                               "# .gitattributes\n[attr]doc text\n*.docx -diff\n"
                                               "# docs/.gitattributes\n/docs/**/*.pdf binary\n");
  // rev-parse output ends in a newline, which trim removes; the marker file is compared against
  // the bare hash.
  EXPECT_EQ(read_text(info / "quenvar-head"), std::string(trim(f.in_project({"rev-parse", "HEAD"}))));

  // The rule files themselves stay out of the folder; the documents are there.
  EXPECT_FALSE(fs::exists(f.project() / ".gitignore"));
  EXPECT_FALSE(fs::exists(f.project() / "docs" / ".gitattributes"));
  EXPECT_TRUE(fs::exists(f.project() / "docs" / "informe.txt"));
  EXPECT_TRUE(fs::exists(f.project() / "docs" / ".GITIGNORE"));

  // The copied rules work: an ignored file is no change.
  f.write_project("docs/sub/build/salida.bin", "x");
  f.write_project("borrador.tmp", "x");
  EXPECT_EQ(project_status(f.user(), f.project(), false).changes, 0u);
}

// Once quenvar-head matches HEAD, a second call must leave all four info files untouched, as
// checked by inode and mtime, and must start no git process. The current HEAD therefore has to be
// found from files.
TEST(SyncSparseAndIgnores, SecondCallWithoutNewCommitWritesNothingAndStartsNoGit) {
  GitFixture f;
  ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  const auto info = info_dir(f.project());
  const char* files[] = {"exclude", "attributes", "quenvar-head", "sparse-checkout"};
  std::vector<FileStamp> before;
  for (const char* name : files) {
    ASSERT_TRUE(fs::exists(info / name)) << name;
    before.push_back(stamp(info / name));
  }
  // The log starts after the first call, so only the second call is counted.
  GitCallLog calls;
  ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  EXPECT_EQ(calls.count(), 0u);
  // Equal stamps mean each file was neither rewritten in place nor replaced.
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(stamp(info / files[i]), before[i]) << files[i];

  // A new commit makes the next call copy again.
  f.write_colleague("docs/.gitignore", "*.log\n");
  f.colleague_commit("Regla nueva");
  f.colleague_push();
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  // The new nested rule appears rooted, and the marker moves to the new HEAD.
  EXPECT_NE(read_text(info / "exclude").find("/docs/**/*.log\n"), std::string::npos);
  EXPECT_EQ(read_text(info / "quenvar-head"), std::string(trim(f.in_project({"rev-parse", "HEAD"}))));
}

// The sparse-checkout file is compared with the six fixed patterns as an ordered list of trimmed,
// non-empty lines. An extra, missing or reordered line, or an empty file, makes the call write the
// six patterns back. A file that differs only by blank lines or surrounding spaces is left exactly
// as edited.
TEST(SyncSparseAndIgnores, ReappliesPatternsOnlyWhenTheirListDiffers) {
  GitFixture f;
  const auto sparse_file = info_dir(f.project()) / "sparse-checkout";
  // Keep everything, then exclude the two template folders at the root and the three rule names at
  // any depth.
  const std::string six = "/*\n!/.gitea/\n!/.github/\n!.gitignore\n!.gitattributes\n!.gitkeep\n";
  ASSERT_EQ(read_text(sparse_file), six);
  struct Case {
    std::string edited;
    bool reapplied;
  };
  const Case cases[] = {
      {"/*\n!/.gitea/\n!/.github/\n!.gitignore\n!.gitattributes\n!.gitkeep\n/extra\n", true},
      {"/*\n!/.gitea/\n!/.github/\n!.gitignore\n!.gitattributes\n", true},
      {"/*\n!/.github/\n!/.gitea/\n!.gitignore\n!.gitattributes\n!.gitkeep\n", true},
      {"", true},
      {"\n  /*  \n\n!/.gitea/\n\t!/.github/\n!.gitignore\n\n!.gitattributes\n!.gitkeep", false},
  };
  for (const auto& c : cases) {
    // The loop reuses one fixture, so each case starts from whatever the previous case left in the
    // file.
    GitFixture::write(sparse_file.parent_path(), "sparse-checkout", c.edited);
    ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
    EXPECT_EQ(read_text(sparse_file), c.reapplied ? six : c.edited) << c.edited;
  }
}

// With nothing committed there is no rule to copy, so no attributes file and no quenvar-head are
// written. The sparse patterns and an exclude holding only the header and the hidden block are
// still produced, and head_commit gives an empty string.
TEST(SyncSparseAndIgnores, RepositoryWithoutCommitsGetsPatternsAndHiddenNamesOnly) {
  GitFixture f(GitFixture::Options{.seed = false});
  const auto info = info_dir(f.project());
  // Removing both files shows that the call recreates them rather than relying on the fixture's
  // setup.
  fs::remove(info / "sparse-checkout");
  fs::remove(info / "exclude");
  ASSERT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  EXPECT_EQ(read_text(info / "sparse-checkout"), "/*\n!/.gitea/\n!/.github/\n!.gitignore\n!.gitattributes\n!.gitkeep\n");
  EXPECT_EQ(read_text(info / "exclude"), expected_header() + std::string(kHiddenExcludeBlock));
  EXPECT_FALSE(fs::exists(info / "quenvar-head"));
  EXPECT_FALSE(fs::exists(info / "attributes"));
  EXPECT_EQ(head_commit(f.user(), f.project()), "");
}

// A project with a plain .git folder has no history folder; the call succeeds, runs no git, and
// does not create that folder.
TEST(SyncSparseAndIgnores, NothingToDoWithoutHistoryFolder) {
  GitFixture f(GitFixture::Options{.layout = GitFixture::Layout::PlainGit});
  GitCallLog calls;
  EXPECT_TRUE(sync_sparse_and_ignores(f.user(), f.project()));
  EXPECT_EQ(calls.count(), 0u);
  EXPECT_FALSE(fs::exists(*history_dir_for(f.project())));
}

// A folder at the marker's path makes writing quenvar-head fail. The call returns the operating
// system's error text unchanged.
TEST(SyncSparseAndIgnores, AWriteFailureIsTheSystemsText) {
  GitFixture f;
  const auto info = info_dir(f.project());
  // The marker is removed first so a folder can take its place.
  fs::remove(info / "quenvar-head");
  fs::create_directories(info / "quenvar-head" / "ocupado");  // a folder where the marker goes
  auto result = sync_sparse_and_ignores(f.user(), f.project());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory");
}

// What git itself says HEAD is, to compare with the answer read from files.
std::string git_head(const GitFixture& f) {
  auto out = git_run(f.user(), f.project(), {"rev-parse", "HEAD"});
  // When rev-parse fails, as on an unborn branch, the empty string stands for no commit, matching
  // what head_commit returns.
  return out ? std::string(trim(*out)) : std::string();
}

// head_commit must agree with git in every ref layout: a loose branch file, a packed ref, a branch
// name containing a slash, a detached HEAD, an unborn branch, a .git file linking elsewhere, and a
// folder that is not a repository.
TEST(HeadCommit, MatchesGitInEveryRefLayout) {
  GitFixture f;
  f.write_project("a.txt", "1");
  f.project_commit("Uno");
  EXPECT_EQ(head_commit(f.user(), f.project()), git_head(f));  // loose branch file

  f.in_project({"pack-refs", "--all"});
  // After pack-refs --all the loose branch file is gone, so the packed-refs file is the only place
  // left to read.
  ASSERT_FALSE(fs::exists(*history_dir_for(f.project()) / "refs" / "heads" / "main"));
  EXPECT_EQ(head_commit(f.user(), f.project()), git_head(f));  // packed

  f.in_project({"switch", "--quiet", "-c", "equipo/ana"});
  f.write_project("b.txt", "2");
  f.project_commit("Dos");
  EXPECT_EQ(head_commit(f.user(), f.project()), git_head(f));  // a branch name with a slash

  f.in_project({"switch", "--quiet", "--detach", "HEAD~1"});
  EXPECT_EQ(head_commit(f.user(), f.project()), git_head(f));  // detached

  f.in_project({"switch", "--quiet", "--orphan", "nueva"});
  EXPECT_EQ(head_commit(f.user(), f.project()), "");  // no commit yet
  EXPECT_EQ(git_head(f), "");

  // A project whose .git is a link to a repository elsewhere: git answers.
  const auto linked = f.root() / "enlazado";
  const auto elsewhere = f.root() / "datos-enlazado";
  f.git(f.root(), {"clone", "--quiet", "--separate-git-dir=" + elsewhere.string(), f.server().string(),
                   linked.string()});
  // plain_git_dir has no value when .git is a link file rather than a folder.
  EXPECT_FALSE(plain_git_dir(linked).has_value());
  EXPECT_EQ(head_commit(f.user(), linked), std::string(trim(f.git(linked, {"rev-parse", "HEAD"}))));

  // Not a repository at all.
  EXPECT_EQ(head_commit(f.user(), f.root() / "nada"), "");
}

// HEAD reads as Symbolic with its target name, and a branch reads as its hash. A missing ref, or a
// folder of refs, reads as Missing. Names that climb with "..", end in or repeat a slash, or are
// not refs at all (config) read as Unknown. A ref file whose content is not a hash also reads as
// Unknown.
TEST(ReadRef, ReadsLooseAndPackedRefsAndRefusesOddNames) {
  GitFixture f;
  const auto dir = *plain_git_dir(f.project());
  const auto head = git_head(f);
  EXPECT_EQ(read_ref(dir, "HEAD").kind, RefValue::Kind::Symbolic);
  EXPECT_EQ(read_ref(dir, "HEAD").text, "refs/heads/main");
  EXPECT_EQ(read_ref(dir, "refs/heads/main").text, head);
  EXPECT_EQ(read_ref(dir, "refs/heads/nada").kind, RefValue::Kind::Missing);
  EXPECT_EQ(read_ref(dir, "refs/heads").kind, RefValue::Kind::Missing);  // a folder of refs, not a ref
  for (const char* odd : {"../HEAD", "refs/../HEAD", "refs/heads/", "config", "refs//heads/main"}) {
    EXPECT_EQ(read_ref(dir, odd).kind, RefValue::Kind::Unknown) << odd;
  }
  GitFixture::write(dir, "refs/heads/roto", "no es un commit\n");
  EXPECT_EQ(read_ref(dir, "refs/heads/roto").kind, RefValue::Kind::Unknown);
  // has_tags answers for loose and packed tags alike. An empty optional would mean no answer,
  // which never happens in this repository.
  EXPECT_EQ(has_tags(dir), std::optional<bool>(false));
  f.in_project({"tag", "v1"});
  EXPECT_EQ(has_tags(dir), std::optional<bool>(true));
  f.in_project({"pack-refs", "--all"});
  EXPECT_EQ(has_tags(dir), std::optional<bool>(true));
  // A lightweight tag on the current commit resolves, from packed-refs, to the same hash as HEAD.
  EXPECT_EQ(read_ref(dir, "refs/tags/v1").text, head);
}

// The fault this module mends: a user's own copy of a file the sparse
// patterns hide must neither count as a change nor stop `add -A`.
TEST(HiddenFiles, StrayCopiesAreNoChangesAndDoNotBlockAdding) {
  GitFixture f;
  f.write_colleague(".gitea/workflows/ci.yml", "on: push\n");
  f.write_colleague("docs/.gitkeep", "");
  f.write_colleague("docs/informe.txt", "texto\n");
  f.colleague_commit("Estructura");
  f.colleague_push();
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  // The baseline is clean after the merge, so any change counted later comes from the stray files.
  ASSERT_EQ(project_status(f.user(), f.project(), false).summary, "Todo al día");

  // Untracked strays anywhere, and a template's root folders.
  f.write_project("vacia/.gitkeep", "");
  f.write_project("notas/.gitignore", "*.bak\n");
  f.write_project("notas/sub/.gitattributes", "*.pdf binary\n");
  f.write_project(".github/workflows/otro.yml", "on: push\n");
  f.write_project(".gitea/workflows/ci.yml", "on: push\n");  // the server's own file, recreated
  // A tracked hidden file recreated by the user.
  f.write_project("docs/.gitkeep", "mío\n");

  // None of the six strays counts, whether untracked, inside a template folder, or a tracked
  // hidden file that was modified.
  const auto status = project_status(f.user(), f.project(), false);
  EXPECT_EQ(status.light, Light::Verde);
  EXPECT_EQ(status.summary, "Todo al día");
  EXPECT_EQ(status.changes, 0u);

  // An upload's `add -A` succeeds and stages none of them, next to a real change.
  f.write_project("docs/nuevo.txt", "nuevo\n");
  // add -A must not fail on the hidden paths, and must stage only the real change.
  ASSERT_TRUE(git_run(f.user(), f.project(), {"add", "-A"}));
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only"}), "docs/nuevo.txt\n");
}

TEST(HiddenFiles, NoChangeEvenWhenACommittedRuleReincludesThem) {
  // A committed ignore file outranks info/exclude, so its negation lets git
  // list the stray file again; the status still does not count it.
  GitFixture f;
  // The committed .gitignore re-includes .gitkeep with "!".
  f.colleague_publish(".gitignore", "*.tmp\n!.gitkeep\n", "Reglas");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  f.write_project("vacia/.gitkeep", "");
  // Raw porcelain output does list the stray, so the zero count has to come from project_status's
  // own filtering.
  ASSERT_NE(f.in_project({"status", "--porcelain=v2", "--untracked-files=all"}).find("? vacia/.gitkeep"),
            std::string::npos);
  const auto status = project_status(f.user(), f.project(), false);
  EXPECT_EQ(status.summary, "Todo al día");
  EXPECT_EQ(status.changes, 0u);
}

// Before the first commit the hidden block in info/exclude already applies. The status counts only
// informe.txt, and add -A stages only that file.
TEST(HiddenFiles, KeptOutBeforeTheFirstCommit) {
  GitFixture f(GitFixture::Options{.seed = false});
  f.write_project("docs/.gitkeep", "");
  f.write_project("docs/informe.txt", "texto\n");
  const auto status = project_status(f.user(), f.project(), false);
  EXPECT_EQ(status.changes, 1u);
  ASSERT_TRUE(git_run(f.user(), f.project(), {"add", "-A"}));
  EXPECT_EQ(f.in_project({"diff", "--cached", "--name-only"}), "docs/informe.txt\n");
}

}  // namespace
}  // namespace quenvar::git
