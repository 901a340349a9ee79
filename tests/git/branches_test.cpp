// Work branches against a real server: the project's origin is the fake
// Gitea serving the bare repository over HTTP, reached with the user's
// token; the colleague's clone works on the same bare repository.

#include "git/branches.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "git/status.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

namespace fs = std::filesystem;

using quenvar::testing::FakeGitea;
using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;
using quenvar::testing::read_text;

// Scans every logged git invocation and checks whether its first argument, the subcommand, equals
// `command`. Empty argument lists are skipped, so `c[0]` is never read from an empty call. Tests
// use it to assert that an operation did or did not reach a given git step.
bool started(const GitCallLog& log, std::string_view command) {
  const auto calls = log.commands();
  return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return !c.empty() && c[0] == command; });
}

// Each test gets a fresh GitFixture and a FakeGitea rooted in the fixture's "gitea" folder. SetUp
// wires the project to that server and yields ana's identity. Every helper passes that identity to
// git_run or git_ok, so the checks run git as the same user the code under test does.
class WorkBranches : public ::testing::Test {
 protected:
  GitFixture fx;
  // Members are initialised in declaration order, so `fx` must stay declared above `gitea`, whose
  // options read `fx.root()`.
  FakeGitea gitea{FakeGitea::Options{fx.root() / "gitea"}};
  GitIdentity ana;

  // `ana` holds a default value until SetUp runs, so the helpers below are only usable from inside
  // a test body.
  void SetUp() override { ana = quenvar::testing::serve_project_over_http(fx, gitea); }

  fs::path project() const { return fx.project(); }

  // Runs git in the project as ana and throws on failure, so a broken setup step aborts the test
  // instead of letting later assertions run on a wrong state. The output is trimmed so it compares
  // equal to bare names and hashes without the trailing newline.
  std::string project_git(const std::vector<std::string>& args) const {
    auto out = git_run(ana, project(), args);
    if (!out) throw std::runtime_error(out.error());
    return std::string(trim(*out));
  }
  std::string branch() const { return project_git({"rev-parse", "--abbrev-ref", "HEAD"}); }
  std::string commit_of(const std::string& rev) const { return project_git({"rev-parse", rev}); }
  void fetch() const { project_git({"fetch", "--quiet", "--prune", "origin"}); }
  // `show-ref --verify` needs the full ref name, hence the "refs/heads/" prefix. `--quiet` leaves
  // the exit status as the only answer.
  bool local_ref(const std::string& name) const {
    return git_ok(ana, project(), {"show-ref", "--verify", "--quiet", "refs/heads/" + name});
  }
  // Asks the bare repository directly rather than going over HTTP, so it reflects the server's
  // state even when the project has not fetched.
  bool on_server(const std::string& name) const {
    return git_ok(ana, fx.server(), {"show-ref", "--verify", "--quiet", "refs/heads/" + name});
  }
  // `name@{u}` resolves to the branch's tracking branch, for example "origin/de-luis". When no
  // upstream is set git fails, and that failure is returned as nullopt.
  std::optional<std::string> upstream(const std::string& name) const {
    auto out = git_run(ana, project(), {"rev-parse", "--abbrev-ref", name + "@{u}"});
    if (!out) return std::nullopt;
    return std::string(trim(*out));
  }

  // The colleague publishes a branch with one commit of its own.
  std::string colleague_branch(const std::string& name) const {
    // Starting from the colleague's origin/main means the published branch differs from main by
    // exactly the one commit colleague_publish adds. Switching back to main leaves the colleague
    // clone ready for the next call.
    fx.in_colleague({"switch", "--quiet", "-c", name, "origin/main"});
    auto id = fx.colleague_publish(name + ".txt", "de Luis\n", "Trabajo de Luis en " + name);
    fx.in_colleague({"switch", "--quiet", "main"});
    return id;
  }

  // A work branch made and committed in the project, not uploaded.
  void local_branch_with_commits(const std::string& name, int commits) const {
    // Starting from origin/main rather than the current HEAD makes the branch's unmerged count
    // exactly `commits`. Each pass writes different content ("0\n", then "1\n", …) to the same
    // file, so every commit has a change. The final switch returns the project to main.
    fx.in_project({"switch", "--quiet", "-c", name, "origin/main"});
    for (int i = 0; i < commits; ++i) {
      fx.write_project(name + ".txt", std::to_string(i) + "\n");
      fx.project_commit("Paso " + std::to_string(i));
    }
    fx.in_project({"switch", "--quiet", "main"});
  }
};

// Fields are given in the order name, local, remote, unmerged. The second entry uses 4294967295
// (2^32−1) to check that a large count is written as a plain unsigned number.
TEST(BranchInfoJson, KeysInThePagesOrder) {
  const std::vector<BranchInfo> list = {{"main", true, true, 0}, {"borrador", true, false, 4294967295u}};
  EXPECT_EQ(branch_list_json(list).dump(),
            R"([{"name":"main","local":true,"remote":true,"unmerged":0},)"
            R"({"name":"borrador","local":true,"remote":false,"unmerged":4294967295}])");
}

// "a" exists both locally and on the server yet must appear once. Sorting is by byte: "B" (0x42)
// precedes "a" (0x61), and "ñu", whose first UTF-8 byte is above 0x7F, comes last. origin/HEAD
// exists but "HEAD" must not be listed.
TEST_F(WorkBranches, NamesAreListedOnceSortedByBytesWithoutTheServersHead) {
  fx.in_project({"branch", "a"});
  fx.in_project({"branch", "B"});
  colleague_branch("a");
  colleague_branch("c");
  colleague_branch("ñu");
  fetch();
  // This guards the premise: without origin/HEAD present, the missing "HEAD" entry would prove
  // nothing.
  ASSERT_TRUE(git_ok(ana, project(), {"show-ref", "--verify", "--quiet", "refs/remotes/origin/HEAD"}));
  EXPECT_EQ(branch_names(ana, project()), (std::vector<std::string>{"B", "a", "c", "main", "ñu"}));
}

// Both functions are expected to give empty lists, not errors, for a plain directory without a
// repository.
TEST_F(WorkBranches, NamesOfAFolderThatIsNoRepositoryAreEmpty) {
  const fs::path empty = fx.root() / "vacio";
  fs::create_directories(empty);
  EXPECT_TRUE(branch_names(ana, empty).empty());
  EXPECT_TRUE(collect_branches(ana, empty).empty());
}

TEST_F(WorkBranches, ListingSaysWhereEachBranchIsAndWhatTheMainVersionLacks) {
  local_branch_with_commits("borrador", 2);
  colleague_branch("de-luis");
  fetch();
  // Unuploaded commits on the main version itself do not count.
  fx.write_project("notas.txt", "sin subir\n");
  fx.project_commit("Nota local");
  // A branch that is on both sides counts from the local one.
  fx.in_project({"switch", "--quiet", "-c", "publicada", "origin/main"});
  fx.write_project("p.txt", "1\n");
  fx.project_commit("Uno");
  // `-u` pushes only "Uno" and sets the upstream. "Dos" stays local, so a count taken from
  // origin/publicada would be 1, while the expected 2 shows the local branch is used.
  project_git({"push", "--quiet", "-u", "origin", "HEAD"});
  fx.write_project("p.txt", "2\n");
  fx.project_commit("Dos, sin subir");
  fx.in_project({"switch", "--quiet", "main"});

  // borrador counts its two local commits, and de-luis counts the colleague's single commit
  // through origin/de-luis because it has no local branch.
  const std::vector<BranchInfo> expected = {
      {"borrador", true, false, 2},
      {"de-luis", false, true, 1},
      {"main", true, true, 0},
      {"publicada", true, true, 2},
  };
  // The comparison is `==` on the whole vector, so the entries must come sorted by name and every
  // field must match.
  EXPECT_EQ(collect_branches(ana, project()), expected);
}

// Deleting refs/remotes/origin/main leaves origin/HEAD pointing at a missing ref, so the count has
// no base to compare with. borrador must still be listed as local, with unmerged 0 rather than
// being dropped or failing the listing.
TEST_F(WorkBranches, ACountThatCannotBeReadIsZero) {
  local_branch_with_commits("borrador", 1);
  // origin/HEAD still names main, but the server's main is no longer known.
  fx.in_project({"update-ref", "-d", "refs/remotes/origin/main"});
  const auto branches = collect_branches(ana, project());
  const auto it = std::find_if(branches.begin(), branches.end(), [](const auto& b) { return b.name == "borrador"; });
  ASSERT_NE(it, branches.end());
  EXPECT_TRUE(it->local);
  EXPECT_EQ(it->unmerged, 0u);
}

// The cases cover empty and whitespace-only names (trimmed to empty), an inner space, "..", a
// ".lock" suffix, the reserved HEAD and "@", "@{-1}", and names starting with "-". " --orphan=x"
// starts with "--" once trimmed. No fetch and no switch may start for any of them, so validation
// happens before git touches the network or the folder.
TEST_F(WorkBranches, CreateRefusesBadNamesBeforeAskingTheServer) {
  // A previous branch exists, so git would expand "@{-1}" to its name.
  fx.in_project({"switch", "--quiet", "-c", "anterior"});
  fx.in_project({"switch", "--quiet", "main"});
  const std::string main_commit = commit_of("HEAD");
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "Indica un nombre para la versión de trabajo."},
      {" \t\n ", "Indica un nombre para la versión de trabajo."},
      {"a b", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"a..b", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"x.lock", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"HEAD", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"@", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"@{-1}", "Ese nombre no es válido. Usa letras, números y guiones."},
      {"-x", "Ese nombre no es válido. Usa letras, números y guiones."},
      {" --orphan=x", "Ese nombre no es válido. Usa letras, números y guiones."},
  };
  GitCallLog log;
  for (const auto& [name, message] : cases) {
    // The log is cleared on each pass so the fetch and switch checks see only this case's calls.
    log.clear();
    auto created = create_work_branch(ana, project(), name);
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error(), message) << name;
    EXPECT_FALSE(started(log, "fetch")) << name;
    EXPECT_FALSE(started(log, "switch")) << name;
  }
  // After all the refusals the branch, commit and README are unchanged, so no attempt left a
  // partial change behind.
  EXPECT_EQ(branch(), "main");
  EXPECT_EQ(commit_of("HEAD"), main_commit);
  EXPECT_EQ(read_text(project() / "README.md"), "# Informe\n");
}

TEST_F(WorkBranches, CreateRefusesANameThatExistsHereOrOnTheServer) {
  fx.in_project({"branch", "solo-local"});
  // Published after the project's last fetch: only the operation's own
  // fetch, through the server with the token, can know it.
  colleague_branch("de-luis");
  // " de-luis " must be trimmed before the comparison to collide with the server's de-luis. The
  // project never fetched that branch, so the check depends on the operation's own fetch.
  for (const std::string name : {"main", "solo-local", "de-luis", " de-luis "}) {
    auto created = create_work_branch(ana, project(), name);
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error(), "Ya existe una versión de trabajo con ese nombre.") << name;
  }
  EXPECT_EQ(branch(), "main");
  // Finding the name on the server must not leave a local branch created from it.
  EXPECT_FALSE(local_ref("de-luis"));
  // The fetch went to the server as ana.
  const auto requests = gitea.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path.ends_with("/git-upload-pack") && r.login == "ana"; }));
}

// On main, a modified tracked file and a new untracked file do not block creation. Both carry over
// to the new branch, the surrounding spaces of "  capítulo-2 " are trimmed, and HEAD keeps main's
// commit.
TEST_F(WorkBranches, CreateFromTheMainVersionTakesTheUnsavedChangesAlong) {
  const std::string main_commit = commit_of("HEAD");
  fx.write_project("README.md", "# Informe\nCambio sin guardar\n");
  fx.write_project("nuevo.txt", "sin guardar\n");

  auto created = create_work_branch(ana, project(), "  capítulo-2 ");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, ok_outcome("Versión de trabajo «capítulo-2» creada. Se publicará al guardar y subir."));
  EXPECT_EQ(branch(), "capítulo-2");
  EXPECT_EQ(commit_of("HEAD"), main_commit);
  EXPECT_EQ(read_text(project() / "README.md"), "# Informe\nCambio sin guardar\n");
  EXPECT_EQ(read_text(project() / "nuevo.txt"), "sin guardar\n");
  // Not uploaded: the first upload publishes it.
  EXPECT_FALSE(upstream("capítulo-2"));
  EXPECT_FALSE(on_server("capítulo-2"));
}

// The project never fetched `news`. HEAD landing on it shows the new branch starts at the server's
// main as found by the operation's own fetch. The missing uno.txt shows none of uno's commits came
// along.
TEST_F(WorkBranches, CreateFromAWorkBranchStartsAtTheServersMainVersion) {
  local_branch_with_commits("uno", 2);
  fx.in_project({"switch", "--quiet", "uno"});
  const std::string news = fx.colleague_publish("capitulo.txt", "de Luis\n", "Novedad en la versión principal");

  auto created = create_work_branch(ana, project(), "dos");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(created->ok);
  EXPECT_EQ(branch(), "dos");
  // From the main version as the operation's fetch found it, not from "uno".
  EXPECT_EQ(commit_of("HEAD"), news);
  EXPECT_FALSE(upstream("dos"));
  EXPECT_FALSE(fs::exists(project() / "uno.txt"));
}

// Unlike on main, unsaved changes on a work branch block creation. The branch, the missing "dos"
// and the dirty file all confirm that nothing moved.
TEST_F(WorkBranches, CreateFromAWorkBranchWithUnsavedChangesIsRefused) {
  local_branch_with_commits("uno", 1);
  fx.in_project({"switch", "--quiet", "uno"});
  fx.write_project("uno.txt", "sin guardar\n");

  auto created = create_work_branch(ana, project(), "dos");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Guarda tus cambios antes de crear otra versión de trabajo.");
  EXPECT_EQ(branch(), "uno");
  EXPECT_FALSE(local_ref("dos"));
  EXPECT_EQ(read_text(project() / "uno.txt"), "sin guardar\n");
}

// cut_off_server makes the fetch fail. Creation still succeeds, starting from origin/main as last
// fetched (`known_main`) rather than the colleague's newer commit.
TEST_F(WorkBranches, CreateWithoutAConnectionStartsFromTheLastFetchedMainVersion) {
  local_branch_with_commits("uno", 1);
  fx.in_project({"switch", "--quiet", "uno"});
  const std::string known_main = commit_of("origin/main");
  fx.colleague_publish("capitulo.txt", "de Luis\n", "Novedad que no llega");
  fx.cut_off_server();

  auto created = create_work_branch(ana, project(), "sin-red");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(branch(), "sin-red");
  EXPECT_EQ(commit_of("HEAD"), known_main);
}

// Switching to the branch already checked out succeeds with its own message. "0\n" is the content
// of uno's single commit, made with i = 0.
TEST_F(WorkBranches, SwitchMovesBetweenBranchesWhenNothingIsUnsaved) {
  local_branch_with_commits("uno", 1);
  colleague_branch("de-luis");
  fetch();

  auto same = switch_work_branch(ana, project(), "main");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, ok_outcome("Ya estás en «main»."));

  auto to_local = switch_work_branch(ana, project(), "uno");
  ASSERT_TRUE(to_local) << to_local.error();
  EXPECT_EQ(*to_local, ok_outcome("Ahora trabajas en «uno»."));
  EXPECT_EQ(branch(), "uno");
  EXPECT_EQ(read_text(project() / "uno.txt"), "0\n");

  // Known only on the server: a local branch that follows the server's.
  auto to_remote = switch_work_branch(ana, project(), "de-luis");
  ASSERT_TRUE(to_remote) << to_remote.error();
  EXPECT_EQ(*to_remote, ok_outcome("Ahora trabajas en «de-luis»."));
  EXPECT_EQ(branch(), "de-luis");
  EXPECT_EQ(upstream("de-luis"), "origin/de-luis");
  EXPECT_EQ(read_text(project() / "de-luis.txt"), "de Luis\n");
}

// suelto.txt is never removed, so the second pass has both an untracked and a modified file. The
// first pass alone shows a single untracked file is enough for a refusal. Each refusal keeps the
// unsaved content.
TEST_F(WorkBranches, SwitchWithUnsavedChangesIsRefused) {
  local_branch_with_commits("uno", 1);
  const std::pair<std::string, std::string> changes[] = {
      {"suelto.txt", "archivo nuevo sin guardar\n"},  // one untracked file is enough
      {"README.md", "# Informe cambiado\n"},
  };
  for (const auto& [file, content] : changes) {
    fx.write_project(file, content);
    auto switched = switch_work_branch(ana, project(), "uno");
    ASSERT_FALSE(switched) << file;
    EXPECT_EQ(switched.error(),
              "Tienes cambios sin guardar. Guárdalos y súbelos antes de cambiar de versión de trabajo.")
        << file;
    EXPECT_EQ(branch(), "main");
    EXPECT_EQ(read_text(project() / file), content);
  }
}

// The option-like names must be refused with zero git calls. The names git itself refuses come
// back with the generic prefix: "no-existe", " uno " (not trimmed here, unlike in create) and
// "origin/main", which is not a local branch.
TEST_F(WorkBranches, SwitchRefusesOptionsAndFailsOnUnknownNames) {
  local_branch_with_commits("uno", 1);
  const std::string main_commit = commit_of("HEAD");
  GitCallLog log;
  // `switch --orphan=x` would empty the folder of every tracked file.
  for (const std::string name : {"--orphan=x", "--detach", "-", "-c"}) {
    log.clear();
    auto switched = switch_work_branch(ana, project(), name);
    ASSERT_FALSE(switched) << name;
    EXPECT_EQ(switched.error(), "Ese nombre no es válido. Usa letras, números y guiones.") << name;
    EXPECT_EQ(log.count(), 0u) << name;
  }
  auto unnamed = switch_work_branch(ana, project(), "");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Indica un nombre para la versión de trabajo.");
  // Names are used exactly as given: " uno " is not "uno". Git's own refusal is the answer.
  for (const std::string name : {"no-existe", " uno ", "origin/main"}) {
    auto switched = switch_work_branch(ana, project(), name);
    ASSERT_FALSE(switched) << name;
    EXPECT_TRUE(switched.error().starts_with("La operación no se pudo completar: ")) << switched.error();
  }
  EXPECT_EQ(branch(), "main");
  EXPECT_EQ(commit_of("HEAD"), main_commit);
  EXPECT_EQ(read_text(project() / "README.md"), "# Informe\n");
}

// main is refused both while checked out and while another branch is. The current branch is
// refused even though it was pushed, and nothing is removed on either side.
TEST_F(WorkBranches, DeleteRefusesTheMainVersionAndTheCurrentBranch) {
  auto main_deleted = delete_work_branch(ana, project(), "main");
  ASSERT_FALSE(main_deleted);
  EXPECT_EQ(main_deleted.error(), "La versión principal no se puede borrar.");

  fx.in_project({"switch", "--quiet", "-c", "actual"});
  project_git({"push", "--quiet", "-u", "origin", "HEAD"});
  auto current = delete_work_branch(ana, project(), "actual");
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), "Estás trabajando en esta versión. Cambia a otra antes de borrarla.");
  auto main_elsewhere = delete_work_branch(ana, project(), "main");
  ASSERT_FALSE(main_elsewhere);
  EXPECT_EQ(main_elsewhere.error(), "La versión principal no se puede borrar.");
  EXPECT_TRUE(local_ref("actual"));
  EXPECT_TRUE(on_server("actual"));
  EXPECT_TRUE(on_server("main"));
}

// hecha's commits reach the server's main through the colleague's merge. Deletion must remove the
// local branch, the server branch and the origin/hecha tracking ref, and leave the project on
// main.
TEST_F(WorkBranches, DeleteAMergedBranchFromBothSides) {
  fx.in_project({"switch", "--quiet", "-c", "hecha"});
  fx.write_project("hecha.txt", "terminado\n");
  fx.project_commit("Trabajo terminado");
  project_git({"push", "--quiet", "-u", "origin", "HEAD"});
  fx.in_project({"switch", "--quiet", "main"});
  // The colleague merges it into the main version on the server.
  fx.in_colleague({"fetch", "--quiet", "origin"});
  fx.in_colleague({"merge", "--quiet", "--no-edit", "origin/hecha"});
  fx.colleague_push();

  auto deleted = delete_work_branch(ana, project(), "hecha");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, ok_outcome("Se ha borrado la versión de trabajo «hecha»."));
  EXPECT_FALSE(local_ref("hecha"));
  EXPECT_FALSE(on_server("hecha"));
  EXPECT_FALSE(git_ok(ana, project(), {"show-ref", "--verify", "--quiet", "refs/remotes/origin/hecha"}));
  EXPECT_EQ(branch(), "main");
}

// borrador's two commits exist only locally, yet it is deleted without any merge check.
TEST_F(WorkBranches, DeleteAnUnmergedBranchEvenWithCommitsNowhereElse) {
  local_branch_with_commits("borrador", 2);
  auto deleted = delete_work_branch(ana, project(), "borrador");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, ok_outcome("Se ha borrado la versión de trabajo «borrador»."));
  EXPECT_FALSE(local_ref("borrador"));
}

// `pushes` says whether a git push (the server-side deletion) is expected, and `deletes_locally`
// whether `git branch` runs. solo-servidor was never fetched by the project, yet a push is
// expected. A name on neither side still reports success without either call.
TEST_F(WorkBranches, DeleteTouchesOnlyTheSidesWhereTheBranchExists) {
  local_branch_with_commits("solo-local", 1);
  colleague_branch("solo-servidor");
  struct Case {
    std::string name;
    bool pushes;
    bool deletes_locally;
  };
  const Case cases[] = {
      {"solo-local", false, true},
      {"solo-servidor", true, false},
      {"en-ninguna-parte", false, false},
  };
  GitCallLog log;
  for (const auto& c : cases) {
    log.clear();
    auto deleted = delete_work_branch(ana, project(), c.name);
    ASSERT_TRUE(deleted) << c.name << ": " << deleted.error();
    EXPECT_EQ(*deleted, ok_outcome("Se ha borrado la versión de trabajo «" + c.name + "»."));
    EXPECT_EQ(started(log, "push"), c.pushes) << c.name;
    EXPECT_EQ(started(log, "branch"), c.deletes_locally) << c.name;
    EXPECT_FALSE(local_ref(c.name));
    EXPECT_FALSE(on_server(c.name));
  }
}

// With the server unreachable the whole deletion fails. The local branch is kept rather than being
// deleted on one side only.
TEST_F(WorkBranches, DeleteWithoutAConnectionKeepsTheLocalBranch) {
  fx.in_project({"switch", "--quiet", "-c", "publicada"});
  project_git({"push", "--quiet", "-u", "origin", "HEAD"});
  fx.in_project({"switch", "--quiet", "main"});
  fx.cut_off_server();

  auto deleted = delete_work_branch(ana, project(), "publicada");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Sin conexión con el servidor.");
  EXPECT_TRUE(local_ref("publicada"));
  EXPECT_TRUE(on_server("publicada"));
}

// The log is never cleared, so the final zero count covers all four calls: neither option-like
// names nor the empty name reach git.
TEST_F(WorkBranches, DeleteRefusesEmptyNamesAndNamesThatGitWouldReadAsOptions) {
  local_branch_with_commits("uno", 1);
  GitCallLog log;
  for (const std::string name : {"-D", "--all", "--delete"}) {
    auto deleted = delete_work_branch(ana, project(), name);
    ASSERT_FALSE(deleted) << name;
    EXPECT_EQ(deleted.error(), "Ese nombre no es válido. Usa letras, números y guiones.") << name;
  }
  // An empty name is no branch at all, rather than one deleted from nowhere.
  auto unnamed = delete_work_branch(ana, project(), "");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Indica un nombre para la versión de trabajo.");
  EXPECT_EQ(log.count(), 0u);
  EXPECT_TRUE(local_ref("uno"));
  EXPECT_TRUE(on_server("main"));
}

}  // namespace
}  // namespace quenvar::git
