// Conflict preview and resolution against the fake Gitea over HTTP; a second
// clone plays the colleague whose changes clash with the user's.

#include "git/conflicts.hpp"

#include <gtest/gtest.h>

#include "git/data_dirs.hpp"
#include "git/download.hpp"
#include "git/merge.hpp"
#include "git/save_upload.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::FakeGitea;
using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::uploads_received;
using quenvar::testing::read_text;

// The expected answer when the merge goes through with no conflict. The unrelated-history test
// checks that a failed merge does not produce it.
constexpr std::string_view kNoClash =
    "Los cambios ya no chocan: usa «Subir al servidor», «Descargar del servidor» o «Traer novedades».";

TEST(ShownVersion, TextUpToTheLimitAndValidUtf8) {
  using namespace std::string_literals;
  struct Case {
    std::string name, bytes;
    bool binary;
  };
  // A version is text only when it is at most kMaxPreviewBytes, has no NUL byte and is valid
  // UTF-8; otherwise it is binary with empty text. At the limit exactly it is text, and one byte
  // over it is binary. `text` is set in every case.
  const Case cases[] = {
      {"plain text", "hola\nadiós\n", false},
      {"empty", "", false},
      {"exactly the limit", std::string(kMaxPreviewBytes, 'a'), false},
      {"one byte more", std::string(kMaxPreviewBytes + 1, 'a'), true},
      {"a NUL byte", "PK\x03\x04\0\0"s, true},
      {"not UTF-8", "caf\xe9\n", true},
      {"a lone continuation byte", "a\x80z", true},
  };
  for (const auto& c : cases) {
    const auto v = shown_version(c.bytes);
    EXPECT_EQ(v.binary, c.binary) << c.name;
    ASSERT_TRUE(v.text) << c.name;
    EXPECT_EQ(*v.text, c.binary ? std::string() : c.bytes) << c.name;
  }
}

TEST(ConflictPreviewJson, KeysInThePagesOrderAndNullForAbsentVersions) {
  // ConflictFile fields run path, mine, theirs, base, binary. nullopt becomes JSON null, while an
  // empty string stays "".
  ConflictPreview preview{"base", "trabajo", "main", {}};
  preview.files.push_back(ConflictFile{"docs/a.txt", std::nullopt, "suyo\n", "base\n", false});
  preview.files.push_back(ConflictFile{"logo.png", "", "", std::nullopt, true});
  EXPECT_EQ(conflict_preview_json(preview).dump(),
            R"({"kind":"base","branch":"trabajo","defaultBranch":"main","files":[)"
            R"({"path":"docs/a.txt","mine":null,"theirs":"suyo\n","base":"base\n","binary":false},)"
            R"({"path":"logo.png","mine":"","theirs":"","base":null,"binary":true}]})");
  EXPECT_EQ(conflict_preview_json(ConflictPreview{"server", "main", "main", {}}).dump(),
            R"({"kind":"server","branch":"main","defaultBranch":"main","files":[]})");
  // A file name git gives in another encoding does not make the answer fail.
  ConflictPreview latin1{"server", "main", "main", {ConflictFile{"caf\xe9.txt", "a", "b", "c", false}}};
  // The byte that is not valid UTF-8 in the name is replaced by U+FFFD (EF BF BD), so writing the
  // answer succeeds.
  EXPECT_EQ(write_conflict_preview_json(latin1),
            R"({"kind":"server","branch":"main","defaultBranch":"main","files":[)"
            "{\"path\":\"caf\xef\xbf\xbd.txt\",\"mine\":\"a\",\"theirs\":\"b\",\"base\":\"c\",\"binary\":false}]}");
}

class ConflictsOverHttp : public ::testing::Test {
 protected:
  FakeGitea gitea;
  GitFixture f{GitFixture::Options{.gitea = &gitea}};

  bool on_server_exists(const std::string& branch, const std::string& path) const {
    // `cat-file -e branch:path` exits 0 only when that path is in the branch's tree in the bare
    // server repository.
    return git_ok(f.user(), f.server(), {"cat-file", "-e", branch + ":" + path});
  }
  // A file existing at merge_head_path is taken to mean a merge is in progress.
  bool merge_in_progress() const { return fs::exists(merge_head_path(f.project())); }

  // Both sides start from `files`; the colleague then uploads `theirs` and
  // the user changes `mine` in the folder without saving. A null text deletes.
  using Files = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // The colleague pushes the base and the user merges it, so both sides share a commit before
  // diverging. The user's side stays unsaved in the folder. Base entries must carry text, because
  // `*text` is dereferenced unchecked.
  void clash(const Files& base, const Files& theirs, const Files& mine) {
    for (const auto& [path, text] : base) f.write_colleague(path, *text);
    f.colleague_commit("Base común");
    f.colleague_push();
    ASSERT_TRUE(merge_from_server(f.user(), f.project()));
    for (const auto& [path, text] : theirs) {
      if (text) {
        f.write_colleague(path, *text);
      } else {
        fs::remove(f.colleague() / path);
      }
    }
    f.colleague_commit("Cambios del colega");
    f.colleague_push();
    for (const auto& [path, text] : mine) {
      if (text) {
        f.write_project(path, *text);
      } else {
        fs::remove(f.project() / path);
      }
    }
  }
};

TEST_F(ConflictsOverHttp, PreviewShowsTheThreeVersionsAndTheChoicesAreUploaded) {
  // a, b and c clash, while d changed only on Ana's side and merges cleanly. commit_and_push
  // reports the three clashes in its result instead of failing.
  clash({{"a.txt", "a base\n"}, {"b.txt", "b base\n"}, {"c.txt", "c base\n"}, {"d.txt", "d base\n"}},
        {{"a.txt", "a del colega\n"}, {"b.txt", "b del colega\n"}, {"c.txt", "c del colega\n"}},
        {{"a.txt", "a de Ana\n"}, {"b.txt", "b de Ana\n"}, {"c.txt", "c de Ana\n"}, {"d.txt", "d de Ana\n"}});
  auto upload = commit_and_push(f.user(), f.project(), "Cambios de Ana");
  ASSERT_TRUE(upload) << upload.error();
  ASSERT_EQ(upload->conflicts, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  const auto mine = f.project_head();

  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->kind, "server");
  EXPECT_EQ(preview->branch, "main");
  EXPECT_EQ(preview->default_branch, "main");
  ASSERT_EQ(preview->files.size(), 3u);
  EXPECT_EQ(preview->files[0], (ConflictFile{"a.txt", "a de Ana\n", "a del colega\n", "a base\n", false}));
  EXPECT_EQ(preview->files[1].path, "b.txt");
  EXPECT_EQ(preview->files[2].path, "c.txt");
  // The preview touches neither the folder nor the branch.
  EXPECT_EQ(f.project_head(), mine);
  EXPECT_FALSE(merge_in_progress());
  EXPECT_EQ(read_text(f.project() / "a.txt"), "a de Ana\n");

  // Clearing the requests makes uploads_received count only the resolution's pushes.
  gitea.clear_requests();
  auto resolved = resolve_with_choices(
      f.user(), f.project(),
      {{"a.txt", "mine"}, {"b.txt", "theirs"}, {"c.txt", "lo que sea"}, {"no-existe.txt", "theirs"}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, ok_outcome("Cambios juntados y subidos al servidor."));
  EXPECT_EQ(uploads_received(gitea), 1u);
  EXPECT_EQ(f.server_head("main"), f.project_head());
  // A count of 1 means at least one merge commit is reachable from HEAD.
  EXPECT_EQ(f.in_project({"rev-list", "--count", "--merges", "-1", "HEAD"}), "1\n");
  EXPECT_EQ(f.server_file("main", "a.txt"), "a de Ana\n");
  EXPECT_EQ(f.server_file("main", "b.txt"), "b del colega\n");
  EXPECT_EQ(f.server_file("main", "c.txt"), "c de Ana\n");  // an unknown choice keeps the local side
  EXPECT_EQ(f.server_file("main", "d.txt"), "d de Ana\n");
  EXPECT_EQ(read_text(f.project() / "b.txt"), "b del colega\n");
  EXPECT_EQ(project_status(f.user(), f.project(), false).summary, "Todo al día");
}

// On a pushed work branch the preview's kind is "base". theirs is main's README, base is the
// original "# Informe\n", and the settled result goes to trabajo, which then lacks nothing of main
// (base_behind 0).
TEST_F(ConflictsOverHttp, AWorkBranchLackingTheMainVersionPreviewsTheBase) {
  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  f.write_project("README.md", "# Informe de Ana\n");
  ASSERT_TRUE(commit_and_push(f.user(), f.project(), "Trabajo"));
  f.colleague_publish("README.md", "# Informe del colega\n", "Colega en main");

  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->kind, "base");
  EXPECT_EQ(preview->branch, "trabajo");
  EXPECT_EQ(preview->default_branch, "main");
  ASSERT_EQ(preview->files.size(), 1u);
  EXPECT_EQ(preview->files[0], (ConflictFile{"README.md", "# Informe de Ana\n", "# Informe del colega\n",
                                             "# Informe\n", false}));

  auto resolved = resolve_with_choices(f.user(), f.project(), {{"README.md", "theirs"}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved->ok);
  EXPECT_EQ(f.server_file("trabajo", "README.md"), "# Informe del colega\n");
  EXPECT_EQ(f.server_head("trabajo"), f.project_head());
  EXPECT_EQ(project_status(f.user(), f.project(), false).base_behind, 0u);
}

// A file the user deleted while the colleague changed it, settled each way.
class DeletedHereChangedThere : public ConflictsOverHttp, public ::testing::WithParamInterface<std::string> {};

// mine is null because the user deleted the file. Choosing "theirs" brings it back in the folder
// and on the server, and "mine" keeps it deleted on both.
TEST_P(DeletedHereChangedThere, TheChosenSideDecidesWhetherTheFileStays) {
  clash({{"acta.txt", "acta base\n"}}, {{"acta.txt", "acta del colega\n"}}, {{"acta.txt", std::nullopt}});
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->files.size(), 1u);
  EXPECT_EQ(preview->files[0], (ConflictFile{"acta.txt", std::nullopt, "acta del colega\n", "acta base\n", false}));

  const bool theirs = GetParam() == "theirs";
  auto resolved = resolve_with_choices(f.user(), f.project(), {{"acta.txt", GetParam()}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->message, "Cambios juntados y subidos al servidor.");
  EXPECT_EQ(f.server_head("main"), f.project_head());
  EXPECT_EQ(on_server_exists("main", "acta.txt"), theirs);
  EXPECT_EQ(fs::exists(f.project() / "acta.txt"), theirs);
  if (theirs) {
    EXPECT_EQ(read_text(f.project() / "acta.txt"), "acta del colega\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, DeletedHereChangedThere, ::testing::Values("theirs", "mine"),
                         [](const auto& info) { return info.param; });

TEST_F(ConflictsOverHttp, AnOptionLikeRevisionIsNeverRead) {
  GitCallLog log;
  // A revision starting with "--" is refused without any git call and yields an empty FileVersion,
  // the same as a path missing at HEAD.
  EXPECT_EQ(read_file_at(f.user(), f.project(), "--output=/tmp/x", "README.md"), FileVersion{});
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(read_file_at(f.user(), f.project(), "HEAD", "README.md"), (FileVersion{"# Informe\n", false}));
  EXPECT_EQ(read_file_at(f.user(), f.project(), "HEAD", "no-existe.txt"), FileVersion{});
}

TEST_F(ConflictsOverHttp, ABinaryFileIsFlaggedAndShownEmpty) {
  using namespace std::string_literals;
  // All three versions hold a NUL byte. Each shows as "" rather than null because the file exists
  // on every side, and the file is flagged binary.
  clash({{"logo.png", "PNG\0base"s}}, {{"logo.png", "PNG\0colega"s}}, {{"logo.png", "PNG\0Ana"s}});
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->files.size(), 1u);
  EXPECT_EQ(preview->files[0], (ConflictFile{"logo.png", "", "", "", true}));
}

// Only theirs exceeds the limit and is emptied. mine, at exactly the limit, and base keep their
// text, while the file as a whole is flagged binary.
TEST_F(ConflictsOverHttp, OneTextVersionTooLargeFlagsOnlyThatVersion) {
  clash({{"datos.csv", "a\n"}}, {{"datos.csv", std::string(kMaxPreviewBytes + 1, 'x')}},
        {{"datos.csv", std::string(kMaxPreviewBytes, 'y')}});
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->files.size(), 1u);
  EXPECT_EQ(preview->files[0],
            (ConflictFile{"datos.csv", std::string(kMaxPreviewBytes, 'y'), "", "a\n", true}));
}

TEST_F(ConflictsOverHttp, AMissingChoiceUndoesTheWholeMerge) {
  clash({{"a.txt", "a\n"}, {"b.txt", "b\n"}}, {{"a.txt", "a colega\n"}, {"b.txt", "b colega\n"}},
        {{"a.txt", "a Ana\n"}, {"b.txt", "b Ana\n"}});
  ASSERT_TRUE(commit_and_push(f.user(), f.project(), "Ana"));
  const auto mine = f.project_head();
  gitea.clear_requests();
  // The first file's choice is applied before the second is found missing.
  auto resolved = resolve_with_choices(f.user(), f.project(), {{"a.txt", "theirs"}});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Falta elegir qué hacer con «b.txt». No se ha cambiado nada.");
  EXPECT_FALSE(merge_in_progress());
  EXPECT_EQ(f.project_head(), mine);
  EXPECT_EQ(read_text(f.project() / "a.txt"), "a Ana\n");
  EXPECT_EQ(f.in_project({"status", "--porcelain"}), "");
  EXPECT_EQ(uploads_received(gitea), 0u);
}

// With nothing to merge the preview is an error, while the resolution succeeds with its own
// message.
TEST_F(ConflictsOverHttp, NothingToMerge) {
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "Ahora mismo no hay nada que juntar: el proyecto ya no tiene cambios que choquen.");
  auto resolved = resolve_with_choices(f.user(), f.project(), {});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, ok_outcome("No había nada que juntar."));
}

TEST_F(ConflictsOverHttp, ATargetThatMergesCleanlyIsCommittedAndUploaded) {
  f.colleague_publish("del-colega.txt", "colega\n", "Colega");
  f.write_project("mio.txt", "mío\n");  // saved by the preview's preparation
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), kNoClash);
  // The unsaved mio.txt was committed under kDefaultCommitMessage before the preview found no
  // clash.
  EXPECT_EQ(f.in_project({"log", "-1", "--format=%s"}), std::string(kDefaultCommitMessage) + "\n");

  auto resolved = resolve_with_choices(f.user(), f.project(), {});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->message, "Cambios juntados y subidos al servidor.");
  EXPECT_EQ(f.server_head("main"), f.project_head());
  EXPECT_EQ(f.in_project({"rev-list", "--count", "--merges", "-1", "HEAD"}), "1\n");
  EXPECT_EQ(f.server_file("main", "mio.txt"), "mío\n");
}

TEST_F(ConflictsOverHttp, AFailingMergeIsAFailureNeitherNoClashNorSuccess) {
  // The server's branch was replaced by an unrelated history: git can merge
  // nothing, and that must not read as "no clash" nor be uploaded as settled.
  f.in_colleague({"switch", "--quiet", "--orphan", "otra"});
  f.write_colleague("otra.txt", "otra historia\n");
  f.colleague_commit("Otra historia");
  f.in_colleague({"push", "--quiet", "--force", "origin", "otra:main"});
  f.write_project("mio.txt", "mío\n");
  f.project_commit("Mío");
  const auto mine = f.project_head();
  const auto server_before = f.server_head("main");

  // Both the preview and the resolution return git's refusal with the generic prefix. Nothing
  // changes locally or on the server, nothing is uploaded and no merge is left open.
  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_FALSE(preview);
  EXPECT_NE(preview.error(), kNoClash);
  EXPECT_EQ(preview.error(), "La operación no se pudo completar: refusing to merge unrelated histories");

  gitea.clear_requests();
  auto resolved = resolve_with_choices(f.user(), f.project(), {});
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "La operación no se pudo completar: refusing to merge unrelated histories");
  EXPECT_EQ(f.project_head(), mine);
  EXPECT_EQ(f.server_head("main"), server_before);
  EXPECT_EQ(uploads_received(gitea), 0u);
  EXPECT_FALSE(merge_in_progress());
}

TEST_F(ConflictsOverHttp, AClashInAHiddenRuleFileCanBeSettled) {
  // .gitignore is kept out of the folder, yet both sides changed it.
  f.colleague_publish(".gitignore", "*.tmp\n", "Reglas");
  ASSERT_TRUE(merge_from_server(f.user(), f.project()));
  f.colleague_publish(".gitignore", "*.tmp\n*.bak\n", "Reglas del colega");
  // `--sparse` lets git rm act on a path outside the sparse checkout. Removing it from the index
  // and committing turns the colleague's edit into a clash with a deletion.
  f.in_project({"rm", "--quiet", "--cached", "--sparse", ".gitignore"});
  f.in_project({"commit", "--quiet", "-m", "Sin reglas"});

  auto preview = preview_conflicts(f.user(), f.project());
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->files.size(), 1u);
  EXPECT_EQ(preview->files[0].path, ".gitignore");
  EXPECT_EQ(preview->files[0].theirs, "*.tmp\n*.bak\n");

  auto resolved = resolve_with_choices(f.user(), f.project(), {{".gitignore", "theirs"}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(f.server_file("main", ".gitignore"), "*.tmp\n*.bak\n");
  EXPECT_EQ(f.server_head("main"), f.project_head());
}

}  // namespace
}  // namespace quenvar::git
