// `quenvar versiones` and `quenvar publicar`: the list of published versions,
// the proposals, and publishing a tag on the server.

#include "cli/cmd_versions.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "command_world.hpp"

namespace quenvar::cli {
namespace {

using testing::CommandWorld;

// ---------------------------------------------------------------------------
// The commands, run as the user runs them.

class VersionCommands : public ::testing::Test {
 protected:
  // Lightweight tags straight in the server's repository.
  void server_tag(const std::string& name) const {
    // Runs git directly in the server's bare repository and tags the tip of main, so the tag
    // exists on the server without the project ever fetching it. In gtest an ASSERT inside a void
    // helper returns only from the helper, so a failed git call marks the test failed but the
    // caller carries on.
    const auto tagged = quenvar::testing::run_process(
        {"git", "-C", world_.fixture.server().string(), "tag", name, "refs/heads/main"});
    ASSERT_EQ(tagged.code, 0) << tagged.err;
  }

  // Scans every API request the world has recorded for a path ending in "/tags". It is only
  // meaningful after clear_requests, so that it sees just the run under test.
  bool asked_for_tags() const {
    for (const auto& request : world_.api_requests()) {
      if (request.path.ends_with("/tags")) return true;
    }
    return false;
  }

  // gtest builds a fresh fixture for each TEST_F, so every test starts with its own server,
  // project and event log.
  CommandWorld world_;
};

// With no tags on the server, listing is not an error: it prints a hint towards publicar and exits
// 0.
TEST_F(VersionCommands, ListWithoutVersions) {
  const auto run = world_.run({"versiones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "informe aún no tiene versiones publicadas (quenvar publicar).\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(world_.events().empty());  // listing records nothing
}

TEST_F(VersionCommands, ListShowsTheTwentyNewest) {
  // Thirty version tags plus one non-version tag. The expected listing runs v1.30.0, v1.29.0 …
  // v1.11.0, which is numeric order. A plain string sort would put v1.9.0 above v1.30.0. The
  // non-version tag borrador does not appear in the listing.
  for (int i = 1; i <= 30; ++i) server_tag("v1." + std::to_string(i) + ".0");
  server_tag("borrador");
  const auto run = world_.run({"versiones"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::string expected = "Versiones publicadas de informe (la más reciente primero):\n";
  // i runs from 30 down to 11, which gives exactly twenty lines.
  for (int i = 30; i > 10; --i) expected += "  v1." + std::to_string(i) + ".0\n";
  EXPECT_EQ(run.out, expected);
}

TEST_F(VersionCommands, ListFailureIsTheServersMessage) {
  world_.gitea.fail_next(500, "se cayó", ".*/tags");
  const auto run = world_.run({"versiones"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: El servidor respondió 500: se cayó\n");
}

// The colleague's tag is fetched into the project. Without a bump flag, publicar only prints the
// three proposals worked out from v1.4.2: patch gives v1.4.3, minor gives v1.5.0 and major gives
// v2.0.0.
TEST_F(VersionCommands, WithoutAChoiceOnlyProposesAndTellsNoOne) {
  world_.fixture.colleague_tag("v1.4.2");
  world_.fixture.project_fetch();
  const auto run = world_.run({"publicar"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Última versión: v1.4.2\n"
            "Elige qué tipo de versión publicar:\n"
            "  quenvar publicar --correccion   → v1.4.3  (arreglos)\n"
            "  quenvar publicar --mejora       → v1.5.0  (novedades)\n"
            "  quenvar publicar --importante   → v2.0.0  (cambios grandes)\n"
            "  quenvar publicar --version vX.Y.Z\n");
  // The server still holds only the colleague's tag, so proposing creates nothing.
  EXPECT_EQ(world_.server_tags(), std::vector<std::string>{"v1.4.2"});
  // Nothing was published, so the central console hears of no publication.
  EXPECT_TRUE(world_.events_of("version_publicada").empty());
}

TEST_F(VersionCommands, MejoraCreatesTheTagOnTheServerAndIsRecorded) {
  world_.fixture.colleague_tag("v1.4.2");
  world_.fixture.project_fetch();
  // --mejora from v1.4.2 bumps the minor number and resets the patch number, giving v1.5.0. The
  // --notas text becomes the tag's message.
  const auto run = world_.run({"publicar", "--mejora", "--notas", "Informes mensuales"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Publicando la versión v1.5.0 de informe…\nVersión v1.5.0 publicada.\n");
  EXPECT_EQ(world_.server_tags(), (std::vector<std::string>{"v1.4.2", "v1.5.0"}));
  // Reads the tag's message straight from the server repository, which shows the tag was created
  // there with the notes.
  const auto message = quenvar::testing::run_process(
      {"git", "-C", world_.fixture.server().string(), "tag", "-l", "--format=%(contents)", "v1.5.0"});
  EXPECT_EQ(message.out, "Informes mensuales\n");  // the notes as written, and the line end of the listing

  // Exactly one publication event. It carries the project, the branch label, the user, and a
  // detail marking that it came from the console.
  const auto events = world_.events_of("version_publicada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
  EXPECT_EQ(events[0]["usuario"], "ana");
  EXPECT_EQ(events[0]["detalle"], nlohmann::json({{"consola", true}}));
}

TEST_F(VersionCommands, TheFirstChoiceWins) {
  world_.fixture.colleague_tag("v1.4.2");
  world_.fixture.project_fetch();
  // The cases share one world and run in order, so each one bumps from the tags the earlier cases
  // made. In the last case, case two has already published v9.0.0, so a patch bump gives v9.0.1.
  // It is spelled with the accent, and both spellings are accepted.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"publicar", "--importante", "--mejora"}, "v1.5.0"},              // corrección, mejora, importante
      {{"publicar", "--version", "v9.0.0", "--importante"}, "v9.0.0"},  // --version first
      {{"publicar", "v7.1.0", "--correccion"}, "v7.1.0"},                // then the positional
      {{"publicar", "--corrección"}, "v9.0.1"},                          // the newest is now v9.0.0
  };
  for (const auto& [args, tag] : cases) {
    const auto run = world_.run(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Publicando la versión " + tag + " de informe…\nVersión " + tag + " publicada.\n");
  }
  // The server lists its tags in sorted order. There is one publication event per case.
  EXPECT_EQ(world_.server_tags(), (std::vector<std::string>{"v1.4.2", "v1.5.0", "v7.1.0", "v9.0.0", "v9.0.1"}));
  EXPECT_EQ(world_.events_of("version_publicada").size(), cases.size());
}

TEST_F(VersionCommands, ANameIsAnnouncedAsTypedAndTaggedTrimmed) {
  // The announcement echoes the name exactly as typed, with its spaces, which is why the line
  // shows two spaces on each side. The tag itself is trimmed to v1.2.3. No earlier tag is needed
  // when a name is given.
  const auto run = world_.run({"publicar", " v1.2.3 "});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Publicando la versión  v1.2.3  de informe…\nVersión v1.2.3 publicada.\n");
  EXPECT_EQ(world_.server_tags(), std::vector<std::string>{"v1.2.3"});
}

TEST_F(VersionCommands, BadNamesAreRefused) {
  // An empty name is announced, then refused by the tag step.
  auto run = world_.run({"publicar", "--version"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "Publicando la versión  de informe…\n");
  EXPECT_EQ(run.err, "Error: Ese nombre de versión no es válido.\n");

  // A name git would read as an option is refused before anything is announced.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"publicar", "--version", "-d"}, {"publicar", "--version=--delete"}, {"publicar", "-fx"},
           {"publicar", "--version", " -x"}}) {
    run = world_.run(args);
    EXPECT_EQ(run.code, 1) << args.back();
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_EQ(run.err, "Error: Ese nombre de versión no es válido: no puede empezar por «-».\n") << args.back();
  }
  // The project has no local tags either, so the failed attempts left nothing behind anywhere.
  EXPECT_TRUE(world_.server_tags().empty());
  EXPECT_EQ(world_.fixture.in_project({"tag", "-l"}), "");
  // Each attempt is recorded as a failed publication.
  const auto events = world_.events_of("version_publicada");
  // There are five events: the empty name first, then the four dash cases. events[1] is "-d", and
  // its error field is the message without the "Error: " prefix or the line end.
  ASSERT_EQ(events.size(), 5u);
  for (const auto& event : events) EXPECT_EQ(event["ok"], false);
  EXPECT_EQ(events[1]["error"], "Ese nombre de versión no es válido: no puede empezar por «-».");
}

TEST_F(VersionCommands, AnExistingVersionIsRefused) {
  world_.fixture.colleague_tag("v2.0.0");
  const auto run = world_.run({"publicar", "--version", "v2.0.0"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: La versión v2.0.0 ya existe.\n");
}

// Each refusal is checked with the request log cleared first. This proves the precondition is
// tested before the server is asked for tags.
TEST_F(VersionCommands, OnlyFromAnUpToDateMainVersionAndBeforeAskingForTags) {
  // Unsaved changes.
  world_.fixture.write_project("nuevo.txt", "sin subir\n");
  world_.clear_requests();
  auto run = world_.run({"publicar", "--mejora"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: El proyecto tiene que estar al día para publicar (mira «quenvar estado»).\n");
  EXPECT_FALSE(asked_for_tags());

  // A work branch.
  std::filesystem::remove(world_.fixture.project() / "nuevo.txt");
  // On a work branch even a bare publicar, which would only propose, is refused.
  world_.fixture.in_project({"switch", "--quiet", "-c", "borrador"});
  world_.clear_requests();
  run = world_.run({"publicar"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: Las versiones se publican desde la principal (quenvar cambiar principal).\n");
  EXPECT_FALSE(asked_for_tags());
  EXPECT_TRUE(world_.server_tags().empty());
}

TEST_F(VersionCommands, ServerTextIsMadeSafeForTheTerminal) {
  // Tag names come from whoever pushed them.
  server_tag("v1.0.0");
  // This handler replaces the tags endpoint. The listing therefore shows only this one name,
  // whatever tags the repository holds. The expected output keeps just v2.0.0: the escape
  // sequences and everything inside them are dropped.
  world_.gitea.on("GET", "/repos/([^/]+)/([^/]+)/tags", [](const quenvar::testing::ApiRequest&, httplib::Response& res) {
    quenvar::testing::reply_json(res, 200, nlohmann::json::array({{{"name", "v2.0.0\x1b]0;robado\x07\x1b[2J"}}}));
  });
  const auto run = world_.run({"versiones"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Versiones publicadas de informe (la más reciente primero):\n  v2.0.0\n");
}

}  // namespace
}  // namespace quenvar::cli
