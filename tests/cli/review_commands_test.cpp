// Review requests from the console: `revisiones`, `solicitar-revision`,
// `integrar`, `aprobar` and `pedir-cambios`, against the fake Gitea's pull
// requests, with the real repository clean-up after a merge.

#include "cli/cmd_reviews.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "command_world.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults,
// which is exactly what these tests use them for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using testing::CommandWorld;
using quenvar::testing::FakePull;
using quenvar::testing::FakeReview;

// ---------------------------------------------------------------------------
// References to a request.

TEST(PullRequestRefTest, ProjectPartThenNumber) {
  // The current folder passed below, "/proyectos/web/docs", lies inside the first project's
  // folder. That is what lets a bare "7" name a request of "web".
  const std::vector<store::Project> projects = {
      {"ana/web", "web", "ana", "web", "", "/proyectos/web"},
      {"org/informes", "Informes", "org", "informes", "", "/proyectos/informes"},
  };
  // The text before the '#' is matched against the user's projects by name or id, in any case. A
  // match takes its owner and repository from the project, so "ANA/WEB#07" still yields "ana",
  // "web", 7. An unmatched part with a slash splits at its first slash into owner and the rest,
  // and carries no project. The number allows leading zeros and goes up to the largest int64.
  const std::vector<std::pair<std::string, std::optional<PullRequestRef>>> found = {
      {"web#7", PullRequestRef{projects[0], "ana", "web", 7}},
      {"ANA/WEB#07", PullRequestRef{projects[0], "ana", "web", 7}},
      {"informes#3", PullRequestRef{projects[1], "org", "informes", 3}},
      {"ana/otro#3", PullRequestRef{std::nullopt, "ana", "otro", 3}},
      {"ana/sub/otro#3", PullRequestRef{std::nullopt, "ana", "sub/otro", 3}},  // encoded whole when sent
      {"7", PullRequestRef{projects[0], "ana", "web", 7}},  // the project of the current folder
      {"web#9223372036854775807", PullRequestRef{projects[0], "ana", "web", 9223372036854775807}},
  };
  // Every accepted form is parsed with the same current folder.
  for (const auto& [typed, expected] : found) {
    const auto ref = parse_pull_request_ref(projects, parse_command_line(std::vector<std::string>{"aprobar", typed}),
                                            "/proyectos/web/docs");
    ASSERT_TRUE(ref) << typed << ": " << ref.error();
    // Each expected optional in the table is filled, so dereferencing it is sound.
    EXPECT_EQ(*ref, *expected) << typed;
  }

  // The number must be plain digits within int64: a word, nothing at all, a sign, a leading space
  // and 9223372036854775808 (one past the maximum) are all refused. "a#b#7" shows the split
  // happens at the last '#'. An empty owner or repository is refused as a project the user does
  // not have. The -p error comes from project selection unchanged.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"aprobar"}, "Indica la solicitud: <proyecto>#<número> (mira «quenvar revisiones»)."},
      {{"aprobar", "web#siete"}, "«web#siete» no es una solicitud válida (ejemplo: web#7)."},
      {{"aprobar", "web#"}, "«web#» no es una solicitud válida (ejemplo: web#7)."},
      {{"aprobar", "web#-1"}, "«web#-1» no es una solicitud válida (ejemplo: web#7)."},
      {{"aprobar", "web# 7"}, "«web# 7» no es una solicitud válida (ejemplo: web#7)."},
      {{"aprobar", "web#9223372036854775808"},
       "«web#9223372036854775808» no es una solicitud válida (ejemplo: web#7)."},
      {{"aprobar", "a#b#7"}, "No tienes «a#b»: usa propietario/proyecto#número."},
      {{"aprobar", "/otro#3"}, "No tienes «/otro»: usa propietario/proyecto#número."},
      {{"aprobar", "ana/#3"}, "No tienes «ana/»: usa propietario/proyecto#número."},
      {{"aprobar", "7", "-p", "nada"},
       "No tienes ningún proyecto llamado «nada». Mira la lista con: quenvar proyectos"},
  };
  for (const auto& [args, error] : refused) {
    const auto ref = parse_pull_request_ref(projects, parse_command_line(args), "/proyectos/web");
    // args.back() names the failing case in the message.
    ASSERT_FALSE(ref) << args.back();
    EXPECT_EQ(ref.error(), error);
  }
}

// ---------------------------------------------------------------------------
// The commands.

constexpr const char* kWorkBranch = "mejora-del_informe";

class ReviewCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // bea's full name is only spaces, so lists show her login instead.
    world_.gitea.add_user("bea", "token-de-bea", "  ");  // a blank full name
    // ana is the user the commands run as, and "ana/informe" is the project of the fixture's
    // folder. Of these assignees, only luis and bea appear in the "Pueden revisar" hint, because
    // the user is left out.
    world_.extra.track_repo("ana", "informe");
    world_.extra.set_assignees("ana", "informe", {"ana", "luis", "bea"});
  }

  // The user's work branch with one uploaded commit the main version lacks.
  void uploaded_work_branch() const {
    // Branch, commit and push with upstream: the branch is then both ahead of main and level with
    // origin, the two conditions solicitar-revision checks.
    world_.fixture.in_project({"switch", "--quiet", "-c", kWorkBranch});
    world_.fixture.write_project("capitulo.txt", "Capítulo nuevo\n");
    world_.fixture.project_commit("Capítulo nuevo");
    world_.fixture.in_project({"push", "--quiet", "-u", "origin", "HEAD"});
  }

  std::int64_t open_own_request() {
    // Opens a request by ana from the work branch into main and returns the number the server
    // gives it.
    return world_.rest.add_pull("ana", "informe",
                                FakePull{.title = "Capítulo", .author = "ana", .head = kWorkBranch, .base = "main"});
  }

  // A request of the colleague's, from a branch on the server.
  std::int64_t colleague_request() {
    // The colleague's clone publishes "precios", so the request's head branch exists on the server
    // but not in the user's folder.
    world_.fixture.in_colleague({"switch", "--quiet", "-c", "precios"});
    world_.fixture.colleague_publish("precios.txt", "10 €\n", "Precios");
    return world_.rest.add_pull("ana", "informe",
                                FakePull{.title = "Precios", .author = "luis", .head = "precios", .base = "main"});
  }

  std::string current_branch() const {
    // --abbrev-ref prints the branch name, or "HEAD" when detached. trim drops git's trailing
    // newline.
    return std::string(git::trim(world_.fixture.in_project({"rev-parse", "--abbrev-ref", "HEAD"})));
  }

  // Only POSTs create or change things on the server, so an empty result shows a command altered
  // nothing there.
  std::vector<quenvar::testing::RecordedRequest> posts() const {
    std::vector<quenvar::testing::RecordedRequest> selected;
    for (auto& request : world_.api_requests()) {
      if (request.method == "POST") selected.push_back(std::move(request));
    }
    return selected;
  }

  CommandWorld world_;
};

// The hint block that ends every `revisiones` listing, starting with a blank line.
const std::string kReviewCommandLines =
    "\n  quenvar aprobar <proyecto>#<n>            Aprobar (e integrar si ya está todo)\n"
    "  quenvar pedir-cambios <proyecto>#<n> -m \"…\"  Pedir cambios con un comentario\n"
    "  quenvar integrar [<proyecto>#<n>]         Integrar una solicitud aprobada\n";

// Listing records no event at all.
TEST_F(ReviewCommands, ListsWithNothingPending) {
  const auto run = world_.run({"revisiones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Pendientes de tu aprobación (0):\n\nTus solicitudes abiertas (0):\n" + kReviewCommandLines);
  EXPECT_TRUE(world_.events().empty());
}

// Requests are numbered 1 to 5 in the order added. Pending lists the open requests that ask for
// ana, and "ANA" counts as her. #4 is closed and #3 asks for no one, so neither appears. Own
// requests are the open ones ana wrote (#5). The escape bytes after "Precios" never reach the
// output. luis appears under the full name the server holds for him.
TEST_F(ReviewCommands, ListsPendingAndOwnRequests) {
  world_.rest.add_pull("ana", "informe",
                       FakePull{.title = "Precios\x1b[2J\x1b]0;robado\x07", .author = "luis", .head = "a", .base = "main",
                                .requested = {"ana"}});
  world_.rest.add_pull("ana", "informe",
                       FakePull{.title = "Índice", .author = "bea", .head = "b", .base = "main", .requested = {"ANA"}});
  world_.rest.add_pull("ana", "informe", FakePull{.title = "Otra", .author = "bea", .head = "c", .base = "main"});
  world_.rest.add_pull("ana", "informe",
                       FakePull{.title = "Cerrada", .author = "luis", .head = "d", .base = "main", .state = "closed",
                                .requested = {"ana"}});
  world_.rest.add_pull("ana", "informe", FakePull{.title = "Capítulo", .author = "ana", .head = "e", .base = "main"});

  const auto run = world_.run({"revisiones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Pendientes de tu aprobación (2):\n"
            "  ana/informe#1     Precios  — de Luis Gómez\n"
            "  ana/informe#2     Índice  — de bea\n"
            "\nTus solicitudes abiertas (1):\n"
            "  ana/informe#5     Capítulo\n" +
                kReviewCommandLines);
}

TEST_F(ReviewCommands, AFailedSearchOfOwnRequestsListsNone) {
  world_.rest.add_pull("ana", "informe",
                       FakePull{.title = "Precios", .author = "luis", .head = "a", .base = "main", .requested = {"ana"}});
  // This handler answers both searches. Only the one with created=true (the user's own requests)
  // fails, and that failure is swallowed: the list shows zero. Pending is also zero, because the
  // handler returns an empty array in place of the stored request.
  world_.gitea.on("GET", "/repos/issues/search", [](const quenvar::testing::ApiRequest& req, httplib::Response& res) {
    if (req.http.get_param_value("created") == "true") return quenvar::testing::reply_error(req, res, 500, "roto");
    quenvar::testing::reply_json(res, 200, nlohmann::json::array());
  });
  auto run = world_.run({"revisiones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Pendientes de tu aprobación (0):\n\nTus solicitudes abiertas (0):\n" + kReviewCommandLines);

  // A failure injected by fail_next, unlike the swallowed one above, ends the command: exit 1,
  // nothing on stdout, and the server's status and text in the error.
  world_.gitea.fail_next(500, "caído", ".*/issues/search");
  run = world_.run({"revisiones"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: El servidor respondió 500: caído\n");
}

TEST_F(ReviewCommands, RequestOnlyFromAnUploadedWorkBranchWithChanges) {
  // On the main version.
  world_.clear_requests();
  auto run = world_.run({"solicitar-revision", "--revisor", "luis"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: La revisión se pide desde una versión de trabajo (quenvar crear <nombre>).\n");

  // A branch with nothing of its own.
  world_.fixture.in_project({"switch", "--quiet", "-c", "vacia"});
  world_.fixture.in_project({"push", "--quiet", "-u", "origin", "HEAD"});
  // "revision" is accepted as another word for solicitar-revision.
  run = world_.run({"revision", "--revisor", "luis"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: «vacia» aún no tiene cambios respecto a la principal: no hay nada que revisar.\n");

  // Changes not uploaded.
  world_.fixture.write_project("nuevo.txt", "sin subir\n");
  run = world_.run({"solicitar-revision", "--revisor", "luis"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: Primero sube tus cambios (quenvar subir) o descarga las novedades (quenvar descargar).\n");

  EXPECT_TRUE(world_.api_requests().empty());  // only git's fetches reached the server
  const auto events = world_.events_of("revision_solicitada");
  // Each refusal still records a revision_solicitada event; the second one names the empty branch.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["versionTrabajo"], "vacia");
  EXPECT_EQ(events[1]["ok"], false);
}

TEST_F(ReviewCommands, TooFewReviewersSaysWhoCanReviewAndCreatesNothing) {
  uploaded_work_branch();
  world_.rest.protect_branch("ana", "informe", "main", 2);
  // An empty --revisor= adds no reviewer, so only luis counts against the two approvals required.
  const auto run = world_.run({"solicitar-revision", "--revisor", "luis", "--revisor="});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: Este proyecto exige 2 aprobación(es): indica revisores con --revisor <usuario>.\n"
            "Pueden revisar: luis, bea\n");
  // The refusal happens before any request exists on the server.
  EXPECT_FALSE(world_.rest.pull("ana", "informe", 1));
  EXPECT_TRUE(posts().empty());
}

TEST_F(ReviewCommands, RequestCreatesThePullRequestAndAsksTheReviewers) {
  uploaded_work_branch();
  world_.rest.protect_branch("ana", "informe", "main", 1);
  // A blank --titulo falls back to the branch name with '-' and '_' turned into spaces:
  // "mejora-del_informe" becomes "mejora del informe".
  const auto run = world_.run({"solicitar-revision", "--revisor", "luis", "--titulo=  ", "--descripcion", "Léelo"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Solicitud de revisión enviada a luis. Número: ana/informe#1\n");
  const auto pull = world_.rest.pull("ana", "informe", 1);
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->title, "mejora del informe");  // a blank title counts as none
  EXPECT_EQ(pull->body, "Léelo");
  EXPECT_EQ(pull->head, kWorkBranch);
  EXPECT_EQ(pull->requested, std::vector<std::string>{"luis"});

  const auto events = world_.events_of("revision_solicitada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["versionTrabajo"], kWorkBranch);
}

TEST_F(ReviewCommands, AnOpenRequestIsReused) {
  uploaded_work_branch();
  world_.rest.protect_branch("ana", "informe", "main", 2);
  // Two required approvals are met by the two reviewers named below.
  const std::int64_t number = open_own_request();
  const auto run = world_.run({"solicitar-revision", "--revisor", "luis", "--revisor", "bea", "--titulo", "Otro"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Solicitud de revisión enviada a luis, bea. Número: ana/informe#" + std::to_string(number) + "\n");
  const auto pull = world_.rest.pull("ana", "informe", number);
  // The existing request keeps its own title even though --titulo "Otro" was given. Only its
  // reviewers change.
  EXPECT_EQ(pull->title, "Capítulo");
  EXPECT_EQ(pull->requested, (std::vector<std::string>{"luis", "bea"}));
  // No second request was created next to the reused one.
  EXPECT_FALSE(world_.rest.pull("ana", "informe", number + 1));
}

TEST_F(ReviewCommands, WithoutRequiredApprovalsItMergesAtOnceAndCleansUp) {
  uploaded_work_branch();
  // With no branch protection, no approval is required, so the request is created and merged in
  // one go.
  const auto run = world_.run({"solicitar-revision", "--revisor", "luis"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Este proyecto no exige revisión: se integra directamente.\n"
            "Cambios integrados en la versión principal.\n"
            "Has vuelto a la versión principal y «mejora-del_informe» se ha borrado.\n");
  EXPECT_TRUE(world_.rest.pull("ana", "informe", 1)->merged);
  EXPECT_EQ(current_branch(), "main");
  // The local work branch is deleted, while its commit reaches main through the merge.
  EXPECT_EQ(world_.fixture.in_project({"branch", "--list", kWorkBranch}), "");
  EXPECT_TRUE(fs::exists(world_.fixture.project() / "capitulo.txt"));
  const auto events = world_.events_of("revision_solicitada");
  ASSERT_EQ(events.size(), 1u);
  // The event's versionTrabajo reads "Principal" although the request came from the work branch.
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
}

TEST_F(ReviewCommands, IntegrateTheCurrentBranchsRequest) {
  uploaded_work_branch();
  // Without a request there is nothing to merge.
  auto run = world_.run({"integrar"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: No hay ninguna solicitud abierta para esta versión de trabajo.\n");

  const std::int64_t number = open_own_request();
  run = world_.run({"integrar"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Cambios integrados en la versión principal.\n"
            "Has vuelto a la versión principal y «mejora-del_informe» se ha borrado.\n");
  const auto pull = world_.rest.pull("ana", "informe", number);
  EXPECT_TRUE(pull->merged);
  EXPECT_EQ(pull->merge_style, "merge");
  EXPECT_EQ(current_branch(), "main");

  const auto events = world_.events_of("revision_integrada");
  // The refused first attempt also records an event, with ok false.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["proyecto"], "ana/informe");
  EXPECT_EQ(events[1]["versionTrabajo"], "Principal");

  // Back on the main version a request must be named.
  run = world_.run({"integrar"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: Estás en la principal: indica qué solicitud integrar (<proyecto>#<n>).\n");
}

TEST_F(ReviewCommands, AFolderWithUnsavedChangesStaysOnItsBranch) {
  uploaded_work_branch();
  const std::int64_t number = open_own_request();
  // An uncommitted file in the folder.
  world_.fixture.write_project("borrador.txt", "a medias\n");
  const auto run = world_.run({"integrar", "informe#" + std::to_string(number)});
  EXPECT_EQ(run.code, 0) << run.err;
  // Merged, but with no "back to main" line: the folder keeps its branch and the unsaved file.
  EXPECT_EQ(run.out, "Cambios integrados en la versión principal.\n");
  EXPECT_TRUE(world_.rest.pull("ana", "informe", number)->merged);
  EXPECT_EQ(current_branch(), kWorkBranch);
  EXPECT_TRUE(fs::exists(world_.fixture.project() / "borrador.txt"));
}

TEST_F(ReviewCommands, AnUnregisteredRepositoryIsMergedWithoutTouchingTheFolder) {
  // "luis/otro" is not one of the user's projects; it exists only on the fake server.
  world_.rest.set_repo_fields("luis", "otro", nlohmann::json::object());
  world_.rest.add_branch("luis", "otro", "cambio");
  world_.rest.add_branch("luis", "otro", "main");
  const std::int64_t number =
      world_.rest.add_pull("luis", "otro", FakePull{.title = "Cambio", .author = "luis", .head = "cambio", .base = "main"});
  const std::string head_before = world_.fixture.in_project({"rev-parse", "HEAD"});
  // The owner is typed in capitals, and the merge still lands on "luis/otro".
  const auto run = world_.run({"integrar", "LUIS/otro#" + std::to_string(number)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Cambios integrados en la versión principal.\n");
  EXPECT_TRUE(world_.rest.pull("luis", "otro", number)->merged);
  // HEAD is unchanged, so no local clean-up ran for a repository that has no folder.
  EXPECT_EQ(world_.fixture.in_project({"rev-parse", "HEAD"}), head_before);
  const auto events = world_.events_of("revision_integrada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");  // the project of the command line, as every event
}

TEST_F(ReviewCommands, MergeStyleAndRefusals) {
  uploaded_work_branch();
  const std::int64_t number = open_own_request();
  const std::string ref = "informe#" + std::to_string(number);

  // The server refuses: a conflict, then missing approvals without a body.
  world_.gitea.fail_next(409, "conflicto", ".*/merge");
  auto run = world_.run({"integrar", ref});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: Los cambios chocan con la principal. Usa «quenvar traer-novedades» y vuelve a intentarlo.\n");

  // Rebase is the default, yet every style is disallowed, so the server refuses the merge.
  world_.rest.set_repo_fields("ana", "informe", {{"default_merge_style", "rebase"}, {"allow_rebase", false},
                                                 {"allow_merge_commits", false}, {"allow_squash_merge", false},
                                                 {"allow_rebase_explicit", false},
                                                 {"allow_fast_forward_only_merge", false}});
  run = world_.run({"integrar", ref});
  EXPECT_EQ(run.code, 1);
  // The server's own text follows the fixed words after a space.
  EXPECT_EQ(run.err,
            "Error: Todavía no se puede integrar: faltan aprobaciones o comprobaciones merge is not allowed an "
            "allowed merge style for this repository\n");

  // The default style is not allowed, squashing is: squash.
  world_.rest.set_repo_fields("ana", "informe", {{"allow_squash_merge", true}});
  run = world_.run({"integrar", ref});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(world_.rest.pull("ana", "informe", number)->merge_style, "squash");
  EXPECT_EQ(current_branch(), "main");  // the squashed branch was still the reviewed head
}

TEST_F(ReviewCommands, ARefusalWithoutAMessageEndsAfterItsWords) {
  // A bare 405 with no body from the merge endpoint.
  world_.gitea.on("POST", "/repos/([^/]+)/([^/]+)/pulls/(\\d+)/merge",
                  [](const quenvar::testing::ApiRequest&, httplib::Response& res) { res.status = 405; });
  const std::int64_t number = colleague_request();
  const auto run = world_.run({"integrar", "ana/informe#" + std::to_string(number)});
  EXPECT_EQ(run.code, 1);
  // With no server text, the message stops at the fixed words, with no trailing space.
  EXPECT_EQ(run.err, "Error: Todavía no se puede integrar: faltan aprobaciones o comprobaciones\n");
}

TEST_F(ReviewCommands, ApprovalThatCompletesTheRequiredOnesMerges) {
  const std::int64_t number = colleague_request();
  world_.rest.protect_branch("ana", "informe", "main", 2);
  // bea's earlier approval plus ana's makes the two required approvals.
  world_.rest.add_review("ana", "informe", number, FakeReview{.login = "bea", .state = "APPROVED"});
  // The message " Bien " is stored trimmed, both in the review and in the event.
  const auto run = world_.run({"aprobar", "informe#" + std::to_string(number), "-m", " Bien "});
  EXPECT_EQ(run.code, 0) << run.err;
  // The folder is on main and never held "precios", so no clean-up line follows.
  EXPECT_EQ(run.out, "Aprobada. Ya tiene todas las aprobaciones: se integra.\nCambios integrados en la versión principal.\n");
  EXPECT_TRUE(world_.rest.pull("ana", "informe", number)->merged);
  const auto reviews = world_.rest.reviews("ana", "informe", number);
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[1].login, "ana");
  EXPECT_EQ(reviews[1].state, "APPROVED");
  EXPECT_EQ(reviews[1].body, "Bien");

  const auto events = world_.events_of("revision_aprobada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["mensaje"], "Bien");
}

TEST_F(ReviewCommands, ApprovalWithChangesStillRequestedDoesNotMerge) {
  const std::int64_t number = colleague_request();
  world_.rest.protect_branch("ana", "informe", "main", 1);
  // An outstanding request for changes stops the merge even though the one required approval is
  // then given.
  world_.rest.add_review("ana", "informe", number, FakeReview{.login = "bea", .state = "REQUEST_CHANGES", .body = "No"});
  // A bare number names a request of the current project.
  const auto run = world_.run({"aprobar", std::to_string(number)});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Aprobada. Falta la aprobación de otros revisores para integrarla.\n");
  EXPECT_FALSE(world_.rest.pull("ana", "informe", number)->merged);
  // Approving without -m leaves the review body empty.
  EXPECT_EQ(world_.rest.reviews("ana", "informe", number).back().body, "");
}

TEST_F(ReviewCommands, AskingForChangesNeedsAComment) {
  const std::int64_t number = colleague_request();
  const std::string ref = "informe#" + std::to_string(number);
  // A message of only spaces counts as none.
  auto run = world_.run({"pedir-cambios", ref, "-m", "   "});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: Explica qué cambios hacen falta con -m \"…\".\n");
  // A malformed reference is refused before anything is sent: no review is stored.
  run = world_.run({"aprobar", "informe#siete"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: «informe#siete» no es una solicitud válida (ejemplo: web#7).\n");
  EXPECT_TRUE(world_.rest.reviews("ana", "informe", number).empty());

  // --mensaje is the long form of -m.
  run = world_.run({"pedir-cambios", ref, "--mensaje", "Falta el índice"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Se han pedido cambios al autor.\n");
  const auto reviews = world_.rest.reviews("ana", "informe", number);
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].state, "REQUEST_CHANGES");
  EXPECT_EQ(reviews[0].body, "Falta el índice");

  const auto events = world_.events_of("cambios_pedidos");
  // Only the pedir-cambios runs record cambios_pedidos: the blank-message refusal (ok false) and
  // this success. The aprobar run above records none here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["mensaje"], "Falta el índice");
}

TEST_F(ReviewCommands, ANameThatLeavesTheRepositoryPathStaysInIt) {
  // The owner and repository typed are sent as single path segments, so the
  // dots survive as part of a name: unencoded, the client would have removed
  // them and asked for another endpoint with the user's token.
  world_.clear_requests();
  // The part before '#' has a slash, so the owner is "x" and the repository is "y/../../admin".
  const auto run = world_.run({"integrar", "x/y/../../admin#1"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: El servidor no encuentra lo que se ha pedido.\n");
  const auto requests = world_.api_requests();
  // Exactly one API call is made, and its not-found answer becomes the error above.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/repos/x/y/../../admin/pulls/1");  // as the server decodes it
}

}  // namespace
}  // namespace quenvar::cli
