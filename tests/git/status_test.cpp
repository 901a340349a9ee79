/*
 * Tests for project status: small helpers (count_phrase, parse_count, light_word, status_json),
 * the parser that turns porcelain v2 status text into a WorkingTreeState, and project_status on
 * real repositories. project_status yields a Light, a Spanish summary and the counts behind them.
 * Each real case builds a fresh GitFixture, changes the project or the colleague's side, then asks
 * for the status with or without a fetch. default_branch is held against git's own three-step
 * answer, and adopt_git_folder is checked on projects with a plain, linked or blocked .git.
 * GitCallLog bounds how many git processes a status starts.
 */
#include "git/status.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "git/data_dirs.hpp"
#include "git/sparse.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::EnvGuard;
using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::TempDir;

// The number comes first, then a space and the singular phrase only when the count is exactly 1; 0
// takes the plural. The largest 32-bit value is printed in full.
TEST(CountPhrase, SingularOnlyForOne) {
  EXPECT_EQ(count_phrase(1, "novedad en el servidor", "novedades en el servidor"), "1 novedad en el servidor");
  EXPECT_EQ(count_phrase(2, "novedad en el servidor", "novedades en el servidor"), "2 novedades en el servidor");
  EXPECT_EQ(count_phrase(0, "archivo", "archivos"), "0 archivos");
  EXPECT_EQ(count_phrase(4294967295u, "archivo", "archivos"), "4294967295 archivos");
}

// Only digits, with an optional leading plus, are read. An empty string, a lone sign, a minus,
// trailing letters, a leading space, or a value past 4294967295 all give 0, which cannot be told
// apart from a real "0".
TEST(ParseCount, UnsignedDecimalOrZero) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"0", 0},  {"7", 7},       {"+12", 12}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0},
      {"+", 0},  {"-3", 0},      {"1a", 0},   {" 5", 0},                   {"99999999999999999999", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_count(text), value) << text;
}

// The static_cast builds a value outside the enum's named members, and it must still map to
// "verde".
TEST(LightWord, OneWordPerLightAndVerdeForAnythingElse) {
  EXPECT_EQ(light_word(Light::Verde), "verde");
  EXPECT_EQ(light_word(Light::Amarillo), "amarillo");
  EXPECT_EQ(light_word(Light::Azul), "azul");
  EXPECT_EQ(light_word(Light::Rojo), "rojo");
  EXPECT_EQ(light_word(Light::Gris), "gris");
  EXPECT_EQ(light_word(static_cast<Light>(9)), "verde");
}

// Comparing the whole dump checks key names, values and key order in one go; keys use camelCase.
TEST(StatusJson, KeysInThePagesOrder) {
  ProjectStatus s;
  s.light = Light::Azul;
  s.branch = "main";
  s.ahead = 1;
  s.behind = 2;
  s.changes = 3;
  s.published = true;
  s.online = true;
  s.summary = "2 novedades en el servidor";
  s.default_branch = "main";
  s.on_default = true;
  s.base_ahead = 4;
  s.base_behind = 5;
  s.version = "v1.0";
  s.since_version = 6;
  EXPECT_EQ(status_json(s).dump(),
            R"({"light":"azul","branch":"main","ahead":1,"behind":2,"changes":3,"published":true,"online":true,)"
            R"("summary":"2 novedades en el servidor","defaultBranch":"main","onDefault":true,"baseAhead":4,)"
            R"("baseBehind":5,"version":"v1.0","sinceVersion":6})");
}

// "# branch.head" sets the branch. Any "# branch.ab" line, even one whose numbers don't parse,
// marks the branch published and fills ahead and behind when they parse. An "(initial)" oid marks
// the branch unborn.
TEST(ReadStatusOutput, CountsLinesAsGitWritesThem) {
  struct Case {
    std::string name, porcelain;
    WorkingTreeState expected;
  };
  // Each entry line of kind 1, 2, u or ? counts as one change, u lines also count as unmerged, and
  // blank lines are skipped. An untracked or worktree-only change to a hidden path, quoted paths
  // included, is not counted. A staged or unmerged hidden path, or a look-alike name, still
  // counts.
  const Case cases[] = {
      {"clean published", "# branch.oid 1234\n# branch.head main\n# branch.upstream origin/main\n# branch.ab +0 -0\n",
       {.branch = "main", .published = true}},
      {"ahead and behind", "# branch.head trabajo\n# branch.ab +3 -12\n",
       {.branch = "trabajo", .ahead = 3, .behind = 12, .published = true}},
      {"no upstream counts", "# branch.head (detached)\n", {.branch = "(detached)"}},
      {"unparsable counts", "# branch.head main\n# branch.ab +x -\n", {.branch = "main", .published = true}},
      {"unborn", "# branch.oid (initial)\n# branch.head main\n", {.branch = "main", .unborn = true}},
      {"every kind of change",
       "# branch.head main\n"
       "1 .M N... 100644 100644 100644 aaa aaa informe.txt\n"
       "1 A. N... 000000 100644 100644 000 bbb nuevo con espacios.txt\n"
       "2 R. N... 100644 100644 100644 ccc ccc R100 nuevo.txt\tviejo.txt\n"
       "u UU N... 100644 100644 100644 100644 d e f choca.txt\n"
       "? suelto.txt\n"
       "   \n",
       {.branch = "main", .changes = 5, .unmerged = 1}},
      {"hidden paths changed only in the folder",
       "? vacia/.gitkeep\n"
       "? .github/workflows/x.yml\n"
       "? \"raro\\tnombre/.gitignore\"\n"
       "1 .M N... 100644 100644 100644 aaa aaa docs/.gitkeep\n"
       "1 .D N... 100644 100644 000000 aaa aaa .gitea/workflows/ci.yml\n",
       {}},
      {"hidden paths staged, unmerged, or look-alikes still count",
       "1 M. N... 100644 100644 100644 aaa bbb docs/.gitkeep\n"
       "u UU N... 100644 100644 100644 100644 d e f .gitignore\n"
       "? docs/.github/x\n"
       "? .gitkeep.txt\n",
       {.branch = "", .changes = 4, .unmerged = 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_status_output(c.porcelain), c.expected) << c.name;
}

// --- Real repositories -------------------------------------------------------

struct Expected {
  Light light;
  std::string summary;
  std::uint32_t ahead = 0, behind = 0, changes = 0;
  bool published = true;
  bool online = true;
};

void expect_status(const ProjectStatus& s, const Expected& e, const std::string& name) {
  EXPECT_EQ(s.light, e.light) << name;
  EXPECT_EQ(s.summary, e.summary) << name;
  EXPECT_EQ(s.ahead, e.ahead) << name;
  EXPECT_EQ(s.behind, e.behind) << name;
  EXPECT_EQ(s.changes, e.changes) << name;
  EXPECT_EQ(s.published, e.published) << name;
  EXPECT_EQ(s.online, e.online) << name;
}

TEST(ProjectStatus, LightAndSummaryForEachSituation) {
  struct Case {
    std::string name;
    std::function<void(const GitFixture&)> setup;
    bool fetch;
    Expected expected;
  };
  // Returns a setup step that publishes n colleague commits. The static counter is shared by every
  // returned step, so a second round within one case uses file names the first round did not.
  const auto server_commits = [](int n) {
    return [n](const GitFixture& f) {
      static int next = 0;  // every commit adds a file of its own
      for (int i = 0; i < n; ++i) f.colleague_publish("cambio" + std::to_string(next++) + ".txt", "x", "Cambio");
    };
  };
  // The cases show how the state maps to a light. Local changes or commits give Amarillo and
  // server news gives Azul, while both together, or a merge in progress, give Rojo. A failed fetch
  // gives Gris but keeps the counts last seen. Without a fetch, unseen server commits leave the
  // light Verde.
  const Case cases[] = {
      {"fresh clone", [](const GitFixture&) {}, false, {Light::Verde, "Todo al día"}},
      {"fresh clone, fetched", [](const GitFixture&) {}, true, {Light::Verde, "Todo al día"}},
      {"one untracked file", [](const GitFixture& f) { f.write_project("nuevo.txt", "x"); }, false,
       {Light::Amarillo, "1 archivo modificado sin subir", 0, 0, 1}},
      {"three changed files",
       [](const GitFixture& f) {
         f.write_project("a.txt", "x");
         f.write_project("carpeta/b.txt", "x");
         f.write_project("README.md", "cambiado\n");
       },
       false, {Light::Amarillo, "3 archivos modificados sin subir", 0, 0, 3}},
      {"a deleted file", [](const GitFixture& f) { fs::remove(f.project() / "README.md"); }, false,
       {Light::Amarillo, "1 archivo modificado sin subir", 0, 0, 1}},
      {"commit not uploaded",
       [](const GitFixture& f) {
         f.write_project("a.txt", "x");
         f.project_commit("Local");
       },
       false, {Light::Amarillo, "Cambios guardados pendientes de subir", 1}},
      {"work branch never uploaded", [](const GitFixture& f) { f.in_project({"switch", "--quiet", "-c", "trabajo"}); },
       false, {Light::Amarillo, "Versión de trabajo sin publicar", 0, 0, 0, false}},
      {"one commit on the server", server_commits(1), true, {Light::Azul, "1 novedad en el servidor", 0, 1}},
      {"two commits on the server", server_commits(2), true, {Light::Azul, "2 novedades en el servidor", 0, 2}},
      {"news not fetched", server_commits(2), false, {Light::Verde, "Todo al día"}},
      {"news and a local change",
       [&](const GitFixture& f) {
         // The fetch in project_status reveals the server commit, so the local edit and the news
         // together give Rojo.
         server_commits(1)(f);
         f.write_project("README.md", "mío\n");
       },
       true, {Light::Rojo, "Tienes cambios y el servidor también: hay que integrarlos", 0, 1, 1}},
      {"news and a local commit",
       [&](const GitFixture& f) {
         server_commits(2)(f);
         f.write_project("mio.txt", "x");
         f.project_commit("Local");
       },
       true, {Light::Rojo, "Tienes cambios y el servidor también: hay que integrarlos", 1, 2}},
      {"server out of reach, last known counts kept",
       [&](const GitFixture& f) {
         // This first fetch records one commit behind, and that count is what the status keeps
         // when its own fetch fails later.
         server_commits(1)(f);
         f.project_fetch();
         server_commits(1)(f);  // not seen: the fetch fails
         f.cut_off_server();
       },
       true, {Light::Gris, "Sin conexión con el servidor", 0, 1, 0, true, false}},
      {"server out of reach without fetching", [](const GitFixture& f) { f.cut_off_server(); }, false,
       {Light::Verde, "Todo al día"}},
      {"merge marker left behind, server out of reach",
       [](const GitFixture& f) {
         // A MERGE_HEAD holding the current commit is enough to mark a merge in progress. Cutting
         // off the server shows that the conflict outranks the offline state.
         const auto head = f.in_project({"rev-parse", "HEAD"});
         GitFixture::write(merge_head_path(f.project()).parent_path(), "MERGE_HEAD", head);
         f.cut_off_server();
       },
       true, {Light::Rojo, "Hay cambios que chocan con los del servidor", 0, 0, 0, true, false}},
  };
  // A fresh fixture per case keeps one setup from leaking into the next.
  for (const auto& c : cases) {
    GitFixture f;
    c.setup(f);
    expect_status(project_status(f.user(), f.project(), c.fetch), c.expected, c.name);
  }
}

// After the failed merge, the u entry in the status output is the only sign left, and it yields
// the conflict light and summary, with the conflicted file counted once.
TEST(ProjectStatus, UnmergedPathsAreAConflict) {
  GitFixture f;
  f.colleague_publish("README.md", "del servidor\n", "Servidor");
  f.write_project("README.md", "mío\n");
  f.project_commit("Local");
  f.project_fetch();
  EXPECT_FALSE(git_ok(f.user(), f.project(), {"merge", "--no-edit", "origin/main"}));
  fs::remove(merge_head_path(f.project()));  // the unmerged path alone must be enough
  const auto s = project_status(f.user(), f.project(), false);
  EXPECT_EQ(s.light, Light::Rojo);
  EXPECT_EQ(s.summary, "Hay cambios que chocan con los del servidor");
  EXPECT_EQ(s.changes, 1u);
}

TEST(ProjectStatus, VersionOnTheMainBranch) {
  GitFixture f;
  auto s = project_status(f.user(), f.project(), false);
  EXPECT_TRUE(s.on_default);
  EXPECT_EQ(s.default_branch, "main");
  EXPECT_EQ(s.version, "");
  EXPECT_EQ(s.since_version, 0u);

  // The tags and commits are created on the colleague's side, and the project merges them before
  // the next status.
  f.colleague_tag("v1.0");
  f.colleague_publish("a.txt", "1", "Uno");
  f.colleague_publish("b.txt", "2", "Dos");
  f.colleague_tag("v1.1");
  f.colleague_publish("c.txt", "3", "Tres");
  f.colleague_publish("d.txt", "4", "Cuatro");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  s = project_status(f.user(), f.project(), false);
  EXPECT_EQ(s.light, Light::Verde);
  EXPECT_EQ(s.version, "v1.1");
  // v1.1 is the nearest tag behind HEAD, and the two commits published after it give since_version
  // 2.
  EXPECT_EQ(s.since_version, 2u);
  EXPECT_EQ(s.base_ahead, 0u);
  EXPECT_EQ(s.base_behind, 0u);

  // A detached HEAD counts as the main branch.
  f.in_project({"switch", "--quiet", "--detach", "v1.0"});
  s = project_status(f.user(), f.project(), false);
  EXPECT_EQ(s.branch, "(detached)");
  EXPECT_TRUE(s.on_default);
  EXPECT_EQ(s.version, "v1.0");
  // HEAD is exactly at v1.0, so no commits follow the version.
  EXPECT_EQ(s.since_version, 0u);
  EXPECT_EQ(s.base_ahead, 0u);
  EXPECT_EQ(s.base_behind, 0u);
}

// A work branch pushed with -u is compared with origin/main after a fetch. It has 2 local commits
// ahead and 5 colleague commits behind. No version is reported off the default branch.
TEST(ProjectStatus, WorkBranchDriftFromTheMainBranch) {
  GitFixture f;
  f.colleague_tag("v1.0");
  f.project_fetch();
  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  for (int i = 0; i < 2; ++i) {
    f.write_project("mio" + std::to_string(i) + ".txt", "x");
    f.project_commit("Mío");
  }
  // Pushing with -u gives the work branch an upstream, so its own light can stay Verde while it
  // drifts from main.
  f.in_project({"push", "--quiet", "-u", "origin", "HEAD"});
  for (int i = 0; i < 5; ++i) f.colleague_publish("suyo" + std::to_string(i) + ".txt", "x", "Suyo");

  const auto s = project_status(f.user(), f.project(), true);
  EXPECT_EQ(s.branch, "trabajo");
  EXPECT_FALSE(s.on_default);
  EXPECT_EQ(s.default_branch, "main");
  EXPECT_EQ(s.base_ahead, 2u);
  EXPECT_EQ(s.base_behind, 5u);
  EXPECT_EQ(s.version, "");
  EXPECT_EQ(s.since_version, 0u);
  EXPECT_EQ(s.light, Light::Verde);  // the work branch itself is up to date with its upstream
}

// For a folder that is not a repository, the status is Gris with the folder's path in the summary.
// It is neither online nor published and counts as on the default branch.
TEST(ProjectStatus, FallbackWhenNotARepositoryOrNoGit) {
  GitFixture f;
  const auto folder = f.root() / "sin-proyecto";
  fs::create_directories(folder);
  auto s = project_status(f.user(), folder, true);
  EXPECT_EQ(s.light, Light::Gris);
  EXPECT_EQ(s.summary, "No se encuentra el proyecto en " + folder.string());
  EXPECT_TRUE(s.on_default);
  EXPECT_FALSE(s.online);
  EXPECT_FALSE(s.published);
  // Apart from the summary, the fallback dumps exactly like a default ProjectStatus.
  EXPECT_EQ(status_json(s).dump(), status_json([&] {
                                     ProjectStatus g;
                                     g.summary = s.summary;
                                     return g;
                                   }())
                                       .dump());

  {
    TempDir empty_path;
    EnvGuard env;
    env.set("QUENVAR_GIT", std::nullopt);
    env.set("PATH", empty_path.path().string());
    forget_git_location();
    s = project_status(f.user(), f.project(), false);
    forget_git_location();
  }
  EXPECT_EQ(s.light, Light::Gris);
  EXPECT_EQ(s.summary, "No se encuentra el componente de sincronización (git) en este equipo.");
  EXPECT_TRUE(s.on_default);
  EXPECT_EQ(s.branch, "");
}

// The answer of the three steps exactly as git runs them, to hold the
// file-reading shortcut of default_branch against.
std::string default_branch_by_git(const GitIdentity& identity, const fs::path& folder) {
  // --short can leave the name unshortened when it would be ambiguous. Only an answer that begins
  // with "origin/" and has a name after it is accepted.
  if (auto out = git_run(identity, folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})) {
    const auto text = trim(*out);
    if (text.starts_with("origin/") && text.size() > 7) return std::string(text.substr(7));
  }
  // show-ref --verify needs the exact full ref name, so a ref below refs/remotes/origin/master/
  // does not count as master.
  for (const char* candidate : {"main", "master"}) {
    if (git_ok(identity, folder, {"show-ref", "--verify", "--quiet", std::string("refs/remotes/origin/") + candidate})) {
      return candidate;
    }
  }
  return "main";
}

TEST(DefaultBranch, FromOriginHeadThenMainOrMasterThenMain) {
  struct Case {
    std::string name;
    std::function<void(const GitFixture&)> setup;
    std::string expected;
  };
  const auto head = [](const GitFixture& f) { return std::string(trim(f.in_project({"rev-parse", "HEAD"}))); };
  const Case cases[] = {
      {"origin/HEAD set by the clone", [](const GitFixture&) {}, "main"},
      {"origin/HEAD on another branch",
       [&](const GitFixture& f) {
         // A second remote branch at the same commit lets origin/HEAD point somewhere other than
         // main.
         f.in_project({"update-ref", "refs/remotes/origin/desarrollo", head(f)});
         f.in_project({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/desarrollo"});
       },
       "desarrollo"},
      {"origin/HEAD dangling",
       [](const GitFixture& f) {
         // The link names a branch that does not exist. Both answers still give its name, since
         // the symbolic ref is read without being resolved.
         f.in_project({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/borrada"});
       },
       "borrada"},
      {"origin/HEAD shortens ambiguously",
       [&](const GitFixture& f) {
         f.in_project({"update-ref", "refs/remotes/origin/desarrollo", head(f)});
         // A local branch called origin/desarrollo makes the short form ambiguous. The answer then
         // falls through to main.
         f.in_project({"update-ref", "refs/heads/origin/desarrollo", head(f)});
         f.in_project({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/desarrollo"});
       },
       "main"},
      {"origin/HEAD as a plain ref",
       [&](const GitFixture& f) {
         // -d with --no-deref deletes the symbolic link itself. The plain ref written in its place
         // names no branch.
         f.in_project({"update-ref", "-d", "--no-deref", "refs/remotes/origin/HEAD"});
         f.in_project({"update-ref", "refs/remotes/origin/HEAD", head(f)});
       },
       "main"},
      {"no origin/HEAD, main packed",
       [](const GitFixture& f) {
         f.in_project({"remote", "set-head", "origin", "--delete"});
         // With origin/HEAD gone, finding main depends on reading packed-refs.
         f.in_project({"pack-refs", "--all"});
       },
       "main"},
      {"no origin/HEAD, only master",
       [&](const GitFixture& f) {
         f.in_project({"remote", "set-head", "origin", "--delete"});
         f.in_project({"update-ref", "refs/remotes/origin/master", head(f)});
         f.in_project({"update-ref", "-d", "refs/remotes/origin/main"});
       },
       "master"},
      {"no origin/HEAD, main and master",
       [&](const GitFixture& f) {
         f.in_project({"remote", "set-head", "origin", "--delete"});
         f.in_project({"update-ref", "refs/remotes/origin/master", head(f)});
       },
       "main"},
      {"no origin/HEAD, main only below a folder",
       [&](const GitFixture& f) {
         f.in_project({"remote", "set-head", "origin", "--delete"});
         f.in_project({"update-ref", "-d", "refs/remotes/origin/main"});
         // refs/remotes/origin/master/x is a ref below a folder named master; it does not make
         // master exist.
         f.in_project({"update-ref", "refs/remotes/origin/master/x", head(f)});
       },
       "main"},
      {"neither", [](const GitFixture& f) {
         f.in_project({"remote", "set-head", "origin", "--delete"});
         f.in_project({"update-ref", "-d", "refs/remotes/origin/main"});
       },
       "main"},
  };
  for (const auto& c : cases) {
    GitFixture f;
    c.setup(f);
    EXPECT_EQ(default_branch(f.user(), f.project()), c.expected) << c.name;
    // Every case is also held against the answer of git itself.
    EXPECT_EQ(default_branch(f.user(), f.project()), default_branch_by_git(f.user(), f.project())) << c.name;
  }
}

// An empty server leaves the project on an unborn main without an upstream, so its status reads as
// an unpublished work branch.
TEST(DefaultBranch, EmptyServerAndLinkedRepository) {
  GitFixture empty(GitFixture::Options{.seed = false});
  EXPECT_EQ(default_branch(empty.user(), empty.project()), "main");
  const auto s = project_status(empty.user(), empty.project(), false);
  EXPECT_EQ(s.branch, "main");
  EXPECT_FALSE(s.published);
  EXPECT_EQ(s.summary, "Versión de trabajo sin publicar");

  GitFixture f;
  const auto linked = f.root() / "enlazado";
  f.git(f.root(), {"clone", "--quiet", "--separate-git-dir=" + (f.root() / "datos").string(), f.server().string(),
                   linked.string()});
  // In a linked repository, origin/HEAD lives in the separate git folder, and default_branch
  // follows it to "otra".
  f.git(linked, {"update-ref", "refs/remotes/origin/otra", "HEAD"});
  f.git(linked, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/otra"});
  EXPECT_EQ(default_branch(f.user(), linked), "otra");
}

// The first status on a project with a plain .git folder moves it to the history folder. The
// sparse patterns then hide .gitignore, and the head marker is written.
TEST(AdoptGitFolder, MovesAPlainGitFolderOnTheFirstStatus) {
  GitFixture f;
  f.colleague_publish(".gitignore", "*.tmp\n", "Reglas");
  const auto plain = f.root() / "Plano";
  f.clone_as_project(plain, GitFixture::Layout::PlainGit);
  ASSERT_TRUE(fs::exists(plain / ".gitignore"));
  const auto history = *history_dir_for(plain);
  ASSERT_FALSE(fs::exists(history));

  const auto s = project_status(f.user(), plain, false);
  EXPECT_EQ(s.light, Light::Verde) << s.summary;
  EXPECT_FALSE(fs::exists(plain / ".git"));
  EXPECT_TRUE(fs::is_directory(history));
  EXPECT_TRUE(is_repository(plain));
  EXPECT_FALSE(fs::exists(plain / ".gitignore"));  // the sparse patterns apply now
  EXPECT_TRUE(fs::exists(plain / "README.md"));
  EXPECT_TRUE(fs::exists(history / "info" / "quenvar-head"));
}

TEST(AdoptGitFolder, LeavesAnExistingHistoryFolderOrALinkAlone) {
  GitFixture f;
  // A .git folder and an existing history folder: both stay; git uses the history.
  const auto both = f.root() / "Ambos";
  f.clone_as_project(both, GitFixture::Layout::PlainGit);
  const auto history = *history_dir_for(both);
  fs::create_directories(history.parent_path());
  // A bare clone at the history path counts as an existing history folder, so the plain .git stays
  // where it is.
  f.git(f.root(), {"clone", "--quiet", "--bare", f.server().string(), history.string()});
  adopt_git_folder(f.user(), both);
  EXPECT_TRUE(fs::is_directory(both / ".git"));
  EXPECT_TRUE(fs::is_directory(history));

  // Even something that is not a folder at the history path blocks the move.
  const auto blocked = f.root() / "Bloqueado";
  f.clone_as_project(blocked, GitFixture::Layout::PlainGit);
  // A dangling symlink at the history path, which fs::exists would report as absent, still blocks
  // the move.
  fs::create_symlink(f.root() / "no-existe", *history_dir_for(blocked));
  adopt_git_folder(f.user(), blocked);
  EXPECT_TRUE(fs::is_directory(blocked / ".git"));

  // A .git file links to a repository elsewhere: untouched.
  const auto linked = f.root() / "Enlazado";
  f.git(f.root(), {"clone", "--quiet", "--separate-git-dir=" + (f.root() / "datos").string(), f.server().string(),
                   linked.string()});
  adopt_git_folder(f.user(), linked);
  EXPECT_TRUE(fs::is_regular_file(linked / ".git"));
  EXPECT_FALSE(fs::exists(*history_dir_for(linked)));
  // The .git file and its linked repository are untouched, and the project's status still reads
  // normally.
  EXPECT_EQ(project_status(f.user(), linked, false).light, Light::Verde);
}

TEST(ProjectStatus, CleanStatusStartsFewGitProcesses) {
  GitFixture f;
  (void)project_status(f.user(), f.project(), false);  // the rules are in place from here on
  // The log starts after the first status, so rule copying and folder adoption are not counted.
  GitCallLog calls;
  (void)project_status(f.user(), f.project(), false);
  // Only the status itself: HEAD, origin/HEAD and the (absent) tags are read from files.
  ASSERT_EQ(calls.count(), 1u);
  EXPECT_EQ(calls.commands()[0][0], "status");

  f.colleague_tag("v1");
  f.project_fetch();
  // The fetch above ran git outside project_status, so the log is cleared before the counted call.
  calls.clear();
  EXPECT_EQ(project_status(f.user(), f.project(), false).version, "v1");
  EXPECT_EQ(calls.count(), 2u);  // status, and describe for the version and the count since it
  EXPECT_EQ(calls.commands()[1][0], "describe");

  // A work branch: the status and the drift from the main branch.
  f.in_project({"switch", "--quiet", "-c", "trabajo"});
  (void)project_status(f.user(), f.project(), false);
  calls.clear();
  EXPECT_FALSE(project_status(f.user(), f.project(), false).on_default);
  // Off the default branch, the status takes one process more than on a clean main without tags.
  EXPECT_EQ(calls.count(), 2u);
}

}  // namespace
}  // namespace quenvar::git
