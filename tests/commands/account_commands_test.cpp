// Signing out, the settings, the account the page shows and the small
// commands, through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "app_world.hpp"
#include "commands/account.hpp"
#include "commands/projects.hpp"
#include "support/db_faults.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using quenvar::testing::refuse_writes_to;

// Every failed save reply starts with this prefix. The storage error's own text follows it.
std::string save_failure_prefix() { return "No se pudo guardar la configuración: "; }

// A pending review request on ana/informe. Only the number varies, and every other field keeps its
// default.
ReviewRequest request_number(std::int64_t number) {
  ReviewRequest request;
  request.owner = "ana";
  request.repo = "informe";
  request.number = number;
  return request;
}

// Fills all three review caches: the summary keyed by project id, the pending list, and the seen
// set keyed as "owner/repo#number". The logout test can then show each one emptied.
void fill_review_caches(const App& app, const std::string& id) {
  ReviewSummary review;
  review.number = 3;
  app.state().reviews.with([&](auto& reviews) { reviews[id] = review; });
  app.state().pending_requests.set({request_number(3)});
  app.state().seen_requests.set({"ana/informe#3"});
}

// ---- logout ----

TEST(LogoutTest, ForgetsAccountTokenAndCachesKeepsProjectsAndTwiceIsSignedOut) {
  AppWorld world;
  world.refresh_status();
  fill_review_caches(world.app(), world.project.id);
  // Clearing the host drops the status refresh's own events, so the checks below count only what
  // logout produced.
  world.host().clear();

  // Logout replies null. Afterwards there is no session and no credential, and the stored config
  // has no server but still has its projects.
  EXPECT_EQ(world.call_ok("logout"), json(nullptr));
  EXPECT_EQ(world.call_ok("get_session"), json(nullptr));
  EXPECT_EQ(world.harness->credentials().size(), 0u);
  const auto stored = world.harness->stored_config();
  EXPECT_FALSE(stored.server);
  EXPECT_EQ(stored.projects, std::vector<store::Project>{world.project});
  auto& state = world.harness->state();
  // All four caches are emptied, and pending_count follows the now-empty list.
  EXPECT_TRUE(state.statuses.copy().empty());
  EXPECT_TRUE(state.reviews.copy().empty());
  EXPECT_TRUE(state.pending_requests.copy().empty());
  EXPECT_TRUE(state.seen_requests.copy().empty());
  EXPECT_EQ(world.call_ok("pending_count"), json(0));
  // Logout pushes exactly one tray update, with no lights and a count of 0. It does not announce a
  // change to the project list.
  ASSERT_EQ(world.host().trays().size(), 1u);
  EXPECT_TRUE(world.host().trays()[0].lights.empty());
  EXPECT_EQ(world.host().trays()[0].count, 0u);
  EXPECT_TRUE(world.host().events_named(std::string(kProjectsChanged)).empty());

  // The project is still listed, but with no cached status or review to show.
  const json listed = world.call_ok("list_projects");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), world.project.id);
  EXPECT_TRUE(listed[0].at("status").is_null());
  EXPECT_TRUE(listed[0].at("review").is_null());

  // Logging out again while already signed out still succeeds. The second event has an empty user,
  // both events are ok, and a second tray update is pushed.
  EXPECT_EQ(world.call_ok("logout"), json(nullptr));
  const auto events = world.harness->queued_events_of("sesion_cerrada");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("usuario"), "ana");
  EXPECT_EQ(events[1].at("usuario"), "");
  for (const auto& event : events) EXPECT_TRUE(event.at("ok").get<bool>());
  EXPECT_EQ(world.host().trays().size(), 2u);
}

TEST(LogoutTest, AFailedSaveIsTheReplyAndIsRecordedAsAFailure) {
  AppWorld world;
  world.refresh_status();
  // From here on, writes to "servidor" in the database fail, so the attempt to save the signed-out
  // config is refused.
  refuse_writes_to(world.harness->db_path(), "servidor");
  world.host().clear();

  // The reply combines the save prefix with the refused-write text. The failed event stores that
  // same text and still names ana.
  const std::string error = world.call_error("logout");
  EXPECT_TRUE(error.starts_with(save_failure_prefix())) << error;
  EXPECT_NE(error.find(quenvar::testing::kRefusedWrite), std::string::npos) << error;
  const auto events = world.harness->queued_events_of("sesion_cerrada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("error"), error);
  EXPECT_EQ(events[0].at("usuario"), "ana");
  // The account is gone from memory with its token; the database and the
  // caches are as they were.
  EXPECT_EQ(world.call_ok("get_session"), json(nullptr));
  EXPECT_EQ(world.harness->credentials().size(), 0u);
  // The stored server is untouched, the status cache survives and no tray update is sent. Only
  // memory and the credential store were changed.
  EXPECT_EQ(world.harness->stored_config().server, world.server());
  EXPECT_TRUE(cached_project_status(world.app(), world.project.id));
  EXPECT_TRUE(world.host().trays().empty());
}

// ---- settings and session ----

TEST(SettingsTest, DefaultEveryChoiceRefusedValuesAndBadArguments) {
  AppHarness harness;
  // The default interval is 2 minutes, and the reply lists the seven allowed choices.
  EXPECT_EQ(harness.call("get_settings"), CommandResult(R"({"refreshMinutes":2,"refreshChoices":[0,1,2,5,10,15,30]})"));
  // Every allowed value, including 0, is echoed back and saved as given.
  for (const std::uint32_t minutes : {15u, 1u, 2u, 5u, 10u, 30u, 0u}) {
    const json reply = harness.call_ok("set_settings", {{"refreshMinutes", minutes}});
    EXPECT_EQ(reply.at("refreshMinutes"), minutes);
    EXPECT_EQ(harness.stored_config().refresh_minutes, minutes);
  }
  // 0 is stored as 0, not read back as the default.
  EXPECT_EQ(harness.call_ok("get_settings").at("refreshMinutes"), 0);

  // Parsed from text, as the page's arguments arrive.
  for (const json& args : {json::parse(R"({"refreshMinutes":3})"), json::parse(R"({"refreshMinutes":60})")}) {
    EXPECT_EQ(harness.call_error("set_settings", args), std::string(kBadInterval)) << args;
  }
  // A missing key or a string value fails argument decoding before the command runs. The
  // dispatcher's own "invalid args" message is returned.
  for (const json& args : {json::object(), json{{"refreshMinutes", "5"}}}) {
    EXPECT_TRUE(harness.call_error("set_settings", args)
                    .starts_with("invalid args `refreshMinutes` for command `set_settings`: "))
        << args;
  }
  // None of the refused calls changed anything, so 0 from the last accepted call is still both
  // stored and in memory.
  EXPECT_EQ(harness.stored_config().refresh_minutes, 0u);
  EXPECT_EQ(harness.call_ok("get_settings").at("refreshMinutes"), 0);
}

TEST(SettingsTest, AFailedSaveKeepsTheNewValueInMemoryOnly) {
  AppHarness harness;
  harness.call_ok("set_settings", {{"refreshMinutes", 5u}});
  refuse_writes_to(harness.db_path(), "ajustes");
  // The new value is applied in memory before the save fails. get_settings reports 10 while the
  // database keeps 5.
  const std::string error = harness.call_error("set_settings", {{"refreshMinutes", 10u}});
  EXPECT_TRUE(error.starts_with(save_failure_prefix())) << error;
  EXPECT_EQ(harness.call_ok("get_settings").at("refreshMinutes"), 10);
  EXPECT_EQ(harness.stored_config().refresh_minutes, 5u);
}

TEST(SessionViewTest, SignedOutIsNullSignedInIsTheAccountWithoutToken) {
  AppHarness signed_out;
  EXPECT_EQ(signed_out.call_ok("get_session"), json(nullptr));
  AppWorld world;
  const auto reply = world.call("get_session");
  ASSERT_TRUE(reply && *reply);
  // The reply is compared as exact text, so it has only url, username and fullName, in that order,
  // with no token field.
  EXPECT_EQ(**reply, R"({"url":")" + world.gitea.base_url() + R"(","username":"ana","fullName":"Ana Pérez"})");
}

TEST(PendingCountTest, IsTheLengthOfThePendingList) {
  AppHarness harness;
  EXPECT_EQ(harness.call_ok("pending_count"), json(0));
  // Two entries in the pending list give a count of 2. The count comes from the list alone.
  harness.state().pending_requests.set({request_number(1), request_number(2)});
  EXPECT_EQ(harness.call_ok("pending_count"), json(2));
}

// ---- the project list ----

TEST(RemoveProjectTest, RemovesSavesForgetsItsStatusAndTellsThePage) {
  AppWorld world;
  world.refresh_status();
  world.host().clear();
  // The reply is the new project list, empty here. It is also saved, and the status cache now
  // answers kStatusPending for the removed id.
  EXPECT_EQ(world.call_ok("remove_project", {{"id", world.project.id}}), json::array());
  EXPECT_TRUE(world.harness->stored_config().projects.empty());
  EXPECT_EQ(cached_project_status(world.app(), world.project.id).error(), kStatusPending);
  const auto changed = world.host().events_named(std::string(kProjectsChanged));
  ASSERT_EQ(changed.size(), 1u);
  // The page gets one projects-changed event whose payload is the same empty list.
  EXPECT_EQ(changed[0].payload, "[]");
  const auto events = world.harness->queued_events_of("proyecto_quitado");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("proyecto"), world.project.id);
  EXPECT_EQ(events[0].at("usuario"), "ana");
  // Removing a project only forgets it: its folder on disk stays.
  EXPECT_TRUE(fs::exists(world.fixture.project() / "README.md"));
}

TEST(RemoveProjectTest, AnUnknownIdStillRecordsSavesAndSendsTheUnchangedList) {
  AppWorld world;
  world.refresh_status();
  world.host().clear();
  // An unknown id changes nothing, yet the command still replies with the list, saves it, sends it
  // to the page and records the id it was given.
  const json reply = world.call_ok("remove_project", {{"id", "ana/otro"}});
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].at("id"), world.project.id);
  EXPECT_EQ(world.harness->stored_config().projects, std::vector<store::Project>{world.project});
  EXPECT_EQ(world.host().events_named(std::string(kProjectsChanged)).size(), 1u);
  const auto events = world.harness->queued_events_of("proyecto_quitado");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("proyecto"), "ana/otro");
  EXPECT_TRUE(cached_project_status(world.app(), world.project.id));
}

TEST(RemoveProjectTest, AFailedSaveIsRecordedAsAFailureAndSendsNothing) {
  AppWorld world;
  world.refresh_status();
  // Writes to "proyectos" fail, so saving the shortened list is refused.
  refuse_writes_to(world.harness->db_path(), "proyectos");
  world.host().clear();
  const std::string error = world.call_error("remove_project", {{"id", world.project.id}});
  EXPECT_TRUE(error.starts_with(save_failure_prefix())) << error;
  const auto events = world.harness->queued_events_of("proyecto_quitado");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("error"), error);
  // After the failure nothing is sent to the page and the status cache keeps its entry.
  EXPECT_TRUE(world.host().events().empty());
  EXPECT_TRUE(cached_project_status(world.app(), world.project.id));
  // The database still holds the project, while list_projects, read from memory, already returns
  // an empty list.
  EXPECT_EQ(world.harness->stored_config().projects, std::vector<store::Project>{world.project});
  EXPECT_EQ(world.call_ok("list_projects"), json::array());
}

TEST(OpenFolderTest, OpensTheProjectsFolderOrSaysWhyNot) {
  struct Case {
    std::string id;
    std::optional<std::string> host_error;
    std::optional<std::string> error;
  };
  // The three cases are: success, an unknown id, and a host that cannot open folders. The host's
  // text is passed on behind the "No se pudo abrir la carpeta: " prefix.
  const std::vector<Case> cases = {
      {"ana/informe", std::nullopt, std::nullopt},
      {"ana/otro", std::nullopt, std::string(kProjectNotFound)},
      {"ana/informe", "no hay gestor de archivos", "No se pudo abrir la carpeta: no hay gestor de archivos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new world for each case, so opened_folders starts empty every time.
    AppWorld world;
    world.host().fail_open_folder_with(c.host_error);
    const auto reply = world.call("open_folder", {{"id", c.id}});
    ASSERT_TRUE(reply);
    if (c.error) {
      EXPECT_EQ(*reply, std::unexpected(*c.error));
      // When the command fails, the host is never asked to open anything.
      EXPECT_TRUE(world.host().opened_folders().empty());
    } else {
      EXPECT_EQ(*reply, CommandResult("null"));
      EXPECT_EQ(world.host().opened_folders(), std::vector<fs::path>{world.fixture.project()});
    }
  }
}

TEST(QuitAppTest, AsksTheHostToEndWithCodeZero) {
  AppHarness harness;
  // quit_app replies null and asks the host to quit exactly once, with code 0.
  EXPECT_EQ(harness.call_ok("quit_app"), json(nullptr));
  EXPECT_EQ(harness.host().quits(), std::vector<int>{0});
}

// ---- the program's own information ----

TEST(AppInfoTest, ReportsVersionRevisionBuildTimeAndLinuxInOrder) {
  AppHarness harness;
  const auto reply = harness.call("app_info");
  ASSERT_TRUE(reply && *reply);
  const BuildInfo info = build_info();
  EXPECT_EQ(info.version, "1.0.12");
  // The fields come in a fixed order. built is printed as a JSON number parsed from the
  // ten-character build string, and os is "linux".
  EXPECT_EQ(**reply, fmt::format(R"({{"version":"1.0.12","commit":"{}","built":{},"os":"linux"}})", info.commit,
                                 std::stoull(info.built)));
  EXPECT_EQ(info.built.size(), 10u);
}

TEST(AppInfoTest, TheBuildTimeIsReadDigitByDigit) {
  // built is read one digit at a time. Leading zeros are fine, so "0000000042" gives 42. A
  // non-digit anywhere, including a leading space, gives 0, and so does an empty string.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"1700000000", 1700000000u}, {"0000000042", 42u}, {"17000x0000", 0u}, {" 700000000", 0u}, {"", 0u}};
  for (const auto& [built, value] : cases) {
    EXPECT_EQ(app_info_json({"1.0.12", "522ac6a", built})["built"], value) << built;
  }
}

// ---- the console command ----

class InstallCliTest : public ::testing::Test {
 protected:
  // A release folder with both programs, and a PATH of two system folders, so the link's folder
  // starts off the path.
  void SetUp() override {
    fs::create_directories(release_);
    std::ofstream(release_ / "quenvar") << "consola";
    std::ofstream(release_ / "quenvar-app") << "ventana";
    env_.set("PATH", "/usr/bin:/bin");
  }
  fs::path link() const { return home_ / ".local" / "bin" / "quenvar"; }
  // The refusal message with the link's full path filled in, as install_console_link is expected
  // to format it.
  std::string foreign_text() const { return fmt::format(fmt::runtime(kForeignConsoleFile), link().string()); }
  static std::string content(const fs::path& file) {
    std::ostringstream out;
    out << std::ifstream(file).rdbuf();
    return out.str();
  }

  quenvar::testing::TempDir dir_;
  // These initialisers use dir_, which works only because dir_ is declared before them.
  fs::path release_ = dir_ / "quenvar-1.0.12";
  fs::path home_ = dir_ / "casa";
  quenvar::testing::EnvGuard env_;
};

TEST_F(InstallCliTest, LinksTheConsoleProgramAndSaysWhetherTheFolderIsOnThePath) {
  const fs::path bin = home_ / ".local" / "bin";
  // The first install creates the link. Since ~/.local/bin is not on PATH and no profile exists,
  // the message names the folder as off the path.
  EXPECT_EQ(install_console_link(release_ / "quenvar", home_),
            fmt::format(fmt::runtime(kConsoleInstalledOffPath), bin.string()));
  EXPECT_EQ(fs::read_symlink(link()), release_ / "quenvar");

  // A login profile that adds the folder when it exists, as Debian's does:
  // a folder made after this login is on the path from the next one.
  std::ofstream(home_ / ".profile") << "# ~/.profile\n"
                                       "if [ -d \"$HOME/.local/bin\" ] ; then\n"
                                       "    PATH=\"$HOME/.local/bin:$PATH\"\n"
                                       "fi\n";
  // The existing link is replaced by the same one. With a profile that adds the folder when it
  // exists, the message says it will be on the path at the next login.
  EXPECT_EQ(install_console_link(release_ / "quenvar", home_),
            fmt::format(fmt::runtime(kConsoleOnPathAtNextLogin), bin.string()));
  // Only as a comment it adds nothing.
  std::ofstream(home_ / ".profile") << "# PATH=\"$HOME/.local/bin:$PATH\"\n";
  // The profile is rewritten so that the PATH line is only a comment. The folder counts as off the
  // path again.
  EXPECT_EQ(install_console_link(release_ / "quenvar", home_),
            fmt::format(fmt::runtime(kConsoleInstalledOffPath), bin.string()));

  // A PATH entry with a trailing slash still matches the folder, so the plain installed message is
  // given.
  env_.set("PATH", "/usr/bin:" + bin.string() + "/");
  EXPECT_EQ(install_console_link(release_ / "quenvar", home_), std::string(kConsoleInstalled));
  EXPECT_EQ(fs::read_symlink(link()), release_ / "quenvar");
  // Nothing staged is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

TEST_F(InstallCliTest, ReplacesALinkOfAnEarlierInstallationOrOneLeftDangling) {
  const fs::path earlier = dir_ / "quenvar-1.0.11";
  fs::create_directories(earlier);
  std::ofstream(earlier / "quenvar") << "consola vieja";
  std::ofstream(earlier / "quenvar-app") << "ventana vieja";
  // The updater's tree of versions: a version since removed was ours.
  const fs::path versions = dir_ / "lib" / "quenvar";
  const fs::path release = versions / "1.0.12";
  fs::create_directories(release);
  std::ofstream(release / "quenvar") << "consola";
  std::ofstream(release / "quenvar-app") << "ventana";
  fs::create_symlink("1.0.12", versions / "current");
  // Two earlier links are tried: one to a sibling release folder, and one to a version under the
  // updater's tree that no longer exists. Both are taken as ours and replaced.
  for (const auto& [old_target, program] : {std::pair{earlier / "quenvar", release_ / "quenvar"},
                                            std::pair{versions / "1.0.9" / "quenvar", release / "quenvar"}}) {
    SCOPED_TRACE(old_target.string());
    // home_ is rebuilt for each case so the only thing at the link's place is the old link.
    fs::remove_all(home_);
    fs::create_directories(link().parent_path());
    fs::create_symlink(old_target, link());
    ASSERT_TRUE(install_console_link(program, home_));
    EXPECT_EQ(fs::read_symlink(link()), program);
  }
}

TEST_F(InstallCliTest, NeverReplacesAFileThatIsNotOurs) {
  const fs::path stranger = dir_ / "otra-herramienta";
  fs::create_directories(stranger);
  std::ofstream(stranger / "quenvar") << "ajeno";
  fs::create_directories(link().parent_path());

  // A regular file at the link's place is refused with the foreign message and left with its
  // contents.
  std::ofstream(link()) << "mío";
  EXPECT_EQ(install_console_link(release_ / "quenvar", home_), std::unexpected(foreign_text()));
  EXPECT_EQ(content(link()), "mío");

  // A broken link is someone else's too, unless it names a version of ours.
  for (const fs::path& target : {fs::path("/usr/bin/env"), stranger / "quenvar", dir_ / "borrada" / "quenvar"}) {
    fs::remove(link());
    fs::create_symlink(target, link());
    EXPECT_EQ(install_console_link(release_ / "quenvar", home_), std::unexpected(foreign_text())) << target;
    EXPECT_EQ(fs::read_symlink(link()), target);
  }
}

TEST_F(InstallCliTest, WithoutTheConsoleProgramBesideItNothingIsMade) {
  // With no console program at the given path, the command fails before creating anything, not
  // even the home folder.
  EXPECT_EQ(install_console_link(release_ / "no-esta" / "quenvar", home_),
            std::unexpected(std::string(kConsoleMissing)));
  EXPECT_FALSE(fs::exists(home_));
  // The test program has no console program beside it either.
  AppHarness harness;
  // Through the dispatcher, install_cli finds no console program beside the test binary. The real
  // HOME gains no link.
  EXPECT_EQ(harness.call_error("install_cli"), kConsoleMissing);
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / ".local" / "bin" / "quenvar"));
}

}  // namespace
}  // namespace quenvar::commands::testing
