/*
 * Tests the updater against an UpdateWorld, which supplies a feed and package server, a signing
 * key, a host that records events and notifications, and a record of restarts. check() answers
 * with the current and offered version as JSON. install() reads the feed, downloads the package,
 * checks its signature and trusted comment, and unpacks it beside the running version. It then
 * waits for the git lock, switches `current` and restarts. Each refused path is checked for its
 * Spanish text, a final "error" status event, an unchanged `current` and no new version folder;
 * quitting through abandon() and the download speed limits are tested as well.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stop_token>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/closed_port.hpp"
#include "support/files.hpp"
#include "update/install_tree.hpp"
#include "update_world.hpp"

namespace quenvar::update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_current_version;
using testing::Delivery;
using testing::good_package;
using testing::SigningKey;
using testing::UpdateWorld;

// Failures in the download, the signature or the unpacking start with this prefix. Feed failures
// carry kCheckPrefix instead, even when install() is the caller. "Nothing newer" and a repeat
// install after a quit return bare sentences.
const std::string kInstallPrefix = "No se pudo actualizar Quenvar: ";
const std::string kCheckPrefix = "No se pudo comprobar si hay una versión nueva de Quenvar: ";

// Builds the expected payload of one "update-status" event. The version is fixed at 1.0.13 because
// every install test offers that version. An empty percent becomes JSON null, as in the installing
// and error states; e.g. status("downloading", 0, m) gives
// {"state":"downloading","version":"1.0.13","percent":0,"message":m}.
json status(const std::string& state, std::optional<int> percent, const std::string& message) {
  return json{{"state", state},
              {"version", "1.0.13"},
              {"percent", percent ? json(*percent) : json(nullptr)},
              {"message", message}};
}

// check() answers in compact JSON. "available" is null when the feed offers the running version,
// and "notes" falls back to "" when the feed has none.
TEST(UpdateCheckTest, AnswersWhatTheFeedOffers) {
  UpdateWorld world;
  world.server.set_package(good_package("1.0.12"));
  world.server.offer("1.0.12", world.key);
  EXPECT_EQ(world.updater().check().value(), R"({"current":"1.0.12","available":null,"notes":""})");

  // A fresh updater() call after each offer() shows the check reads the feed anew rather than
  // reusing an earlier answer.
  world.server.offer("1.0.13", world.key, "Arreglos.");
  EXPECT_EQ(world.updater().check().value(), R"({"current":"1.0.12","available":"1.0.13","notes":"Arreglos."})");

  world.server.offer("1.0.13", world.key, std::nullopt);
  EXPECT_EQ(world.updater().check().value(), R"({"current":"1.0.12","available":"1.0.13","notes":""})");
  // Checking alone never reports progress to the page.
  EXPECT_TRUE(world.host().events().empty());
}

// Every broken feed makes check() and install() fail alike, with the check prefix and a reason.
// Both fail before any download, so neither sends an event or a notification.
TEST(UpdateCheckTest, FailuresOfTheFeedGiveTheCheckText) {
  struct Case {
    const char* what;
    std::string feed;
    std::string url;  // "" for the test feed
    bool loopback_allowed;
    const char* reason;
  };
  UpdateWorld world;
  // The unreachable case points at a closed local port. "plain http" turns off
  // allow_loopback_http, so the test server's own http address is refused. The last case is
  // refused for its scheme alone, before anything is fetched.
  const std::vector<Case> cases = {
      {"unreachable", "", quenvar::testing::closed_base_url() + "/quenvar/latest.json", true, "no se pudo descargar"},
      {"not JSON", "<html>", "", true, "no es válida"},
      {"no version", R"({"notes":"x"})", "", true, "no indica una versión válida"},
      {"no entry for this system",
       R"({"version":"1.0.13","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"c"}}})", "", true,
       "no tiene la versión 1.0.13 para este sistema (linux-x86_64)"},
      {"plain http", R"({"version":"1.0.13"})", "", false, "no usa una conexión segura (https)"},
      {"plain http elsewhere", "", "http://actualizaciones.example/quenvar/latest.json", true,
       "no usa una conexión segura"},
  };
  for (const auto& c : cases) {
    // Cases with their own URL set an empty feed, because the test server is then never asked.
    world.server.set_feed(c.feed);
    auto settings = world.settings();
    if (!c.url.empty()) settings.feed_url = c.url;
    settings.allow_loopback_http = c.loopback_allowed;
    // world.use builds the updater from these settings. The same updater answers both calls below.
    auto& updater = world.use(settings);
    // The list runs check() and then install() before the loop body. Each result must carry the
    // same failure.
    for (const auto& result : {updater.check(), updater.install()}) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_TRUE(result.error().starts_with(kCheckPrefix)) << c.what << ": " << result.error();
      EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.what << ": " << result.error();
    }
  }
  EXPECT_TRUE(world.host().events().empty());
  EXPECT_TRUE(world.host().notifications().empty());
}

// When nothing is newer, install() stops after the feed: no prefix, no status event, no
// notification and no package request.
TEST(UpdateInstallTest, NothingNewerFailsWithoutEventOrNotification) {
  UpdateWorld world;
  world.server.offer("1.0.12", world.key);
  EXPECT_EQ(world.updater().install().error(), "Ya tienes la última versión de Quenvar.");
  EXPECT_TRUE(world.host().events().empty());
  EXPECT_TRUE(world.host().notifications().empty());
  EXPECT_EQ(world.server.package_requests(), 0);
}

TEST(UpdateInstallTest, DownloadsVerifiesInstallsAndRestartsIntoTheNewVersion) {
  UpdateWorld world;
  world.install_running_version();
  // The trailing zero bytes enlarge the download so that several progress events fall between 0
  // and 100 percent.
  world.server.set_package(good_package("1.0.13") + std::string(200'000, '\0'));
  world.server.offer("1.0.13", world.key);

  // A successful install answers with the JSON text "null".
  ASSERT_EQ(world.updater().install().value(), "null");

  // The only notification goes out before the restart and names the new version.
  EXPECT_EQ(world.host().notifications(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Quenvar", "Actualizando Quenvar a la versión 1.0.13. Se volverá a abrir solo."}}));
  const auto events = world.host().events();
  // At least three events are needed: the first at 0 percent, the last download event at 100, then
  // "installing".
  ASSERT_GE(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "update-status");
  EXPECT_EQ(events.front().payload, status("downloading", 0, "Descargando Quenvar 1.0.13…"));
  EXPECT_EQ(events[events.size() - 2].payload, status("downloading", 100, "Descargando Quenvar 1.0.13…"));
  EXPECT_EQ(events.back().payload, status("installing", std::nullopt, "Instalando Quenvar 1.0.13…"));
  // Percentages strictly increase up to the one before "installing", so no percentage is sent
  // twice.
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_GT(events[i].payload["percent"].get<int>(), events[i - 1].payload["percent"].get<int>());

  const auto root = world.install_root();
  EXPECT_EQ(current_version(root), "1.0.13");
  // The old version's folder stays beside the new one; only the `current` link moves.
  EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "1.0.13", "current"}));
  // The file is read through the `current` link, which shows the link points at the unpacked tree.
  EXPECT_EQ(quenvar::testing::read_text(root / "current/lib/actual"), std::string(3000, 'q'));
  // Restarts are recorded from the installing thread, so they are read under the record's mutex.
  std::lock_guard lock(world.restarts->mutex);
  EXPECT_EQ(world.restarts->programs, std::vector<fs::path>{root / "current" / "quenvar-app"});
  // Exactly one restart, and it ran while the git lock was held.
  EXPECT_EQ(world.restarts->git_lock_held, std::vector<bool>{true});
}

// Without a Content-Length there is no total, so only the opening 0 percent event is sent before
// "installing", whatever the package size.
TEST(UpdateInstallTest, WithoutATotalLengthOnlyTheFirstPercentageIsSent) {
  UpdateWorld world;
  world.server.set_package(good_package("1.0.13") + std::string(50'000, '\0'), Delivery::chunked_without_length);
  world.server.offer("1.0.13", world.key);
  ASSERT_EQ(world.updater().install().value(), "null");
  std::vector<json> payloads;
  for (const auto& e : world.host().events()) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<json>{status("downloading", 0, "Descargando Quenvar 1.0.13…"),
                                         status("installing", std::nullopt, "Instalando Quenvar 1.0.13…")}));
  EXPECT_EQ(current_version(world.install_root()), "1.0.13");
}

// Each package the program must not install: the failure reaches the page as
// an "error" event and as the command's text, the running version stays
// current and nothing of the package is left on disk.
TEST(UpdateInstallTest, RefusedPackagesChangeNothing) {
  const std::string package = good_package("1.0.13");
  std::string flipped = package;
  // One bit is flipped after the untouched package is signed, so a signature over the original
  // must fail to verify.
  flipped[600] ^= 0x01;
  SigningKey other;

  struct Case {
    const char* what;
    std::string served;
    Delivery delivery = Delivery::with_length;
    std::function<std::string(const SigningKey&)> signature;  // .minisig text
    std::string url;                                          // "" for the test server's
    std::size_t cap = kMaxPackageBytes;
    const char* reason;
  };
  // The first six cases break the signature or its trusted comment, two break the size cap, one
  // the scheme, and the last two are validly signed but have bad contents.
  const std::vector<Case> cases = {
      {"one byte changed", flipped, Delivery::with_length, [&](const SigningKey& k) { return k.sign(package); }, "",
       kMaxPackageBytes, "la firma del paquete no es válida"},
      {"another key", package, Delivery::with_length, [&](const SigningKey&) { return other.sign(package); }, "",
       kMaxPackageBytes, "firmado con otra clave"},
      {"unknown algorithm", package, Delivery::with_length, [&](const SigningKey& k) { return k.sign(package, "Eh"); },
       "", kMaxPackageBytes, "algoritmo desconocido"},
      {"edited trusted comment", package, Delivery::with_length,
       [&](const SigningKey& k) {
         // Signs with one trusted comment, then rewrites its text. "version:1.0.12" is 14
         // characters: 7 letters, the colon and 6 for the number. The comment no longer matches
         // what was signed.
         auto sig = k.sign(package, "ED", "version:1.0.12");
         sig.replace(sig.find("version:1.0.12"), 14, "version:1.0.13");
         return sig;
       },
       "", kMaxPackageBytes, "comentario de confianza"},
      {"signed for an older version", package, Delivery::with_length,
       [&](const SigningKey& k) { return k.sign(package, "ED", SigningKey::signed_comment("1.0.12")); }, "",
       kMaxPackageBytes, "el paquete firmado es de la versión 1.0.12, no de la 1.0.13"},
      {"signed without a version", package, Delivery::with_length,
       [&](const SigningKey& k) { return k.sign(package, "ED", "timestamp:1700000000\tfile:quenvar.tar"); }, "",
       kMaxPackageBytes, "la firma del paquete no dice de qué versión es"},
      {"too large, announced", package, Delivery::with_length, [&](const SigningKey& k) { return k.sign(package); }, "",
       4096, "supera el tamaño máximo"},
      {"too large, not announced", package, Delivery::chunked_without_length,
       [&](const SigningKey& k) { return k.sign(package); }, "", 4096, "supera el tamaño máximo"},
      {"plain http elsewhere", package, Delivery::with_length, [&](const SigningKey& k) { return k.sign(package); },
       "http://descargas.example/quenvar.tar", kMaxPackageBytes, "no usa una conexión segura (https)"},
      {"signed but leaves its folder",
       testing::make_tar({{.name = "quenvar-app", .data = "x", .mode = 0755}, {.name = "../fuera", .data = "x"}}),
       Delivery::with_length, nullptr, "", kMaxPackageBytes, "sale de la carpeta"},
      {"signed but without the program", testing::make_tar({{.name = "quenvar", .data = "x", .mode = 0755}}),
       Delivery::with_length, nullptr, "", kMaxPackageBytes, "no contiene el programa quenvar-app"},
  };
  // A fresh world per case, so nothing one case leaves on disk or in the server can sway the next.
  for (const auto& c : cases) {
    UpdateWorld world;
    world.install_running_version();
    world.server.set_package(c.served, c.delivery);
    json feed{{"version", "1.0.13"}};
    // Cases without a signature function get a valid signature over the bytes served. Their
    // failure must then come from the contents.
    const std::string sig = c.signature ? c.signature(world.key) : world.key.sign(c.served);
    feed["platforms"]["linux-x86_64"] = {{"url", c.url.empty() ? world.server.package_url() : c.url},
                                         {"signature", testing::encode_base64(sig)}};
    world.server.set_feed(feed.dump());
    auto settings = world.settings();
    // The cap of 4096 bytes is refused both when the length is announced and when it only shows
    // while reading.
    settings.max_package_bytes = c.cap;
    auto& updater = world.use(settings);

    const auto result = updater.install();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_TRUE(result.error().starts_with(kInstallPrefix)) << c.what << ": " << result.error();
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.what << ": " << result.error();
    const auto events = world.host().events();
    ASSERT_FALSE(events.empty()) << c.what;
    // The page's last event carries exactly the text the command returns.
    EXPECT_EQ(events.back().payload, status("error", std::nullopt, result.error())) << c.what;
    EXPECT_EQ(current_version(world.install_root()), "1.0.12") << c.what;
    // No 1.0.13 folder is left after any refusal.
    EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "current"})) << c.what;
    std::lock_guard lock(world.restarts->mutex);
    EXPECT_TRUE(world.restarts->programs.empty()) << c.what;
  }
}

// A second install() while one is downloading is refused at once and leaves the first alone.
TEST(UpdateInstallTest, ASecondInstallationAtOnceIsRefused) {
  UpdateWorld world;
  world.install_running_version();
  // The held delivery keeps the first download open until release_package().
  world.server.set_package(good_package("1.0.13"), Delivery::held_until_released);
  world.server.offer("1.0.13", world.key);

  auto first = std::async(std::launch::async, [&] { return world.updater().install(); });
  // Waiting for the request ensures the first install holds the installing slot before the second
  // call.
  ASSERT_TRUE(world.server.await_package_requests(1));
  const auto events_before = world.host().events().size();

  // The second call sends no event, no notification and no package request of its own.
  const auto second = world.updater().install();
  EXPECT_EQ(second.error(), "Ya se está instalando una versión nueva de Quenvar. Espera a que termine.");
  EXPECT_EQ(world.host().events().size(), events_before);  // the page keeps showing the first
  EXPECT_EQ(world.host().notifications().size(), 1u);
  EXPECT_EQ(world.server.package_requests(), 1);

  // Only after the release can the first install finish and restart once.
  world.server.release_package();
  EXPECT_EQ(first.get().value(), "null");
  EXPECT_EQ(current_version(world.install_root()), "1.0.13");
  std::lock_guard lock(world.restarts->mutex);
  EXPECT_EQ(world.restarts->programs.size(), 1u);
}

// The switch and the restart wait for the git lock. While git holds it, `current` stays on the old
// version and nothing restarts.
TEST(UpdateInstallTest, TheRestartWaitsUntilGitIsIdle) {
  UpdateWorld world;
  world.install_running_version();
  world.server.set_package(good_package("1.0.13"));
  world.server.offer("1.0.13", world.key);
  std::future<std::expected<std::string, std::string>> install;
  {
    // This guard holds the git lock until the end of the block.
    commands::GitLock::Guard git_busy(world.app().state().git_lock);
    install = std::async(std::launch::async, [&] { return world.updater().install(); });
    // Unpacked and waiting for git: nothing switched, no restart while git works.
    ASSERT_TRUE(testing::await_git_queue(world.app().state().git_lock, 2));
    // The install is still blocked 50 ms later, waiting on the lock.
    EXPECT_EQ(install.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(current_version(world.install_root()), "1.0.12");
    std::lock_guard lock(world.restarts->mutex);
    EXPECT_TRUE(world.restarts->programs.empty());
  }
  // Leaving the block frees the lock, and the install finishes with the switch and one restart.
  EXPECT_EQ(install.get().value(), "null");
  EXPECT_EQ(current_version(world.install_root()), "1.0.13");
  EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "1.0.13", "current"}));
  std::lock_guard lock(world.restarts->mutex);
  // The restart itself runs with the git lock held.
  EXPECT_EQ(world.restarts->git_lock_held, std::vector<bool>{true});
}

// Quitting wins over an installation: the download ends at once, nothing is
// put in place, no restart follows, and no installation starts afterwards.
TEST(UpdateInstallTest, QuittingDuringTheDownloadStopsIt) {
  // The package is held so the download is still open when the quit arrives.
  UpdateWorld world;
  world.install_running_version();
  world.server.set_package(good_package("1.0.13"), Delivery::held_until_released);
  world.server.offer("1.0.13", world.key);

  auto install = std::async(std::launch::async, [&] { return world.updater().install(); });
  ASSERT_TRUE(world.server.await_package_requests(1));
  // abandon() is called from this thread while the install thread waits on the held download.
  world.updater().abandon();
  // Without the quit winning, the download would wait for the held package.
  ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
  const auto result = install.get();
  ASSERT_FALSE(result.has_value());
  // kStoppedByQuit carries the install prefix when it ends a running install.
  EXPECT_EQ(result.error(), kInstallPrefix + std::string(kStoppedByQuit));
  EXPECT_EQ(current_version(world.install_root()), "1.0.12");
  EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "current"}));

  const auto notifications = world.host().notifications().size();
  // After abandon(), install() refuses with the bare sentence, sends no notification and asks the
  // server for nothing.
  EXPECT_EQ(world.updater().install().error(), kStoppedByQuit);
  EXPECT_EQ(world.host().notifications().size(), notifications);
  EXPECT_EQ(world.server.package_requests(), 1);
  std::lock_guard lock(world.restarts->mutex);
  EXPECT_TRUE(world.restarts->programs.empty());
}

// A quit that comes while the installation waits for git to be idle: the
// page and the command are told the installation stopped, and so it did:
// the running version stays current, nothing unpacked is left, and the
// program does not come back.
TEST(UpdateInstallTest, QuittingBeforeTheRestartMeansNoRestart) {
  // The quit arrives while the unpacked package waits for the git lock.
  UpdateWorld world;
  world.install_running_version();
  world.server.set_package(good_package("1.0.13"));
  world.server.offer("1.0.13", world.key);
  std::future<std::expected<std::string, std::string>> install;
  {
    commands::GitLock::Guard git_busy(world.app().state().git_lock);
    install = std::async(std::launch::async, [&] { return world.updater().install(); });
    ASSERT_TRUE(testing::await_git_queue(world.app().state().git_lock, 2));
    // abandon() runs with git still busy. Leaving the block then frees the lock, and the install
    // sees the quit instead of switching.
    world.updater().abandon();
  }
  const auto result = install.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kInstallPrefix + std::string(kStoppedByQuit));
  // The last status event is the error with the command's text.
  EXPECT_EQ(world.host().events().back().payload, status("error", std::nullopt, result.error()));
  EXPECT_EQ(current_version(world.install_root()), "1.0.12");
  EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "current"}));
  std::lock_guard lock(world.restarts->mutex);
  EXPECT_TRUE(world.restarts->programs.empty());
}

// A quit seen once the package is unpacked (it was asked for before, or
// while the files were written): the unpacked folder goes and `current`
// stays where it was.
TEST(UpdateInstallTest, AStoppedInstallationPutsNothingInPlace) {
  // Calls unpack_version directly with a stop token that was stopped before the call.
  quenvar::testing::TempDir dir;
  const fs::path root = dir / "instalaciones";
  fs::create_directories(root / "1.0.12");
  fs::create_symlink("1.0.12", root / "current");
  std::stop_source quit;
  quit.request_stop();
  {
    // Arguments: the install root, the version, the package bytes, the program the package must
    // contain, and the stop token.
    const auto result = unpack_version(root, "1.0.13", good_package("1.0.13"), "quenvar-app", quit.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kStoppedByQuit);
  }
  EXPECT_EQ(current_version(root), "1.0.12");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Beside the old version and its link only ".instalando" remains; no 1.0.13 folder appears.
  EXPECT_EQ(names, (std::vector<std::string>{".instalando", "1.0.12", "current"}));
}

// A server that sends a byte now and then cannot keep an installation for
// ever: too slow on average, or not done in time, the download ends with a
// sentence that says which.
TEST(UpdateInstallTest, ASlowDownloadEnds) {
  // Two ways a trickled download ends. The first allows at least 1024 bytes per second over 1 s.
  // The second allows 1 byte per second over 60 s, so only its 1500 ms deadline can end it.
  struct Case {
    const char* what;
    std::size_t min_rate;
    std::chrono::seconds stall_limit;
    std::chrono::milliseconds deadline;
    std::string reason;
  } cases[] = {
      {"below the least rate", 1024, 1s, 0ms, "es demasiado lenta: menos de 1024 bytes por segundo durante 1 s"},
      {"past the deadline", 1, 60s, 1500ms, "no terminó en el tiempo máximo de 1500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateWorld world;
    world.install_running_version();
    // The trickled delivery sends a byte now and then, far below both limits.
    world.server.set_package(good_package("1.0.13"), Delivery::trickled);
    world.server.offer("1.0.13", world.key);
    auto settings = world.settings();
    settings.package_min_rate = c.min_rate;
    settings.package_stall_limit = c.stall_limit;
    settings.package_deadline = c.deadline;
    auto& updater = world.use(settings);

    auto install = std::async(std::launch::async, [&] { return updater.install(); });
    // The 30 s bound turns a hang into a test failure rather than a stuck run.
    ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
    const auto result = install.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(kInstallPrefix)) << result.error();
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << result.error();
    // Each limit reaches the page as the same error text the command returns.
    EXPECT_EQ(world.host().events().back().payload, status("error", std::nullopt, result.error()));
    EXPECT_EQ(current_version(world.install_root()), "1.0.12");
  }
}

// Installs 1.0.13, sent in bursts of `burst` bytes every `period`, with a
// least rate of 1 KB/s over `stall_limit`; the installation's answer.
std::expected<std::string, std::string> install_in_bursts(UpdateWorld& world, std::size_t burst,
                                                          std::chrono::milliseconds period,
                                                          std::chrono::seconds stall_limit,
                                                          std::chrono::seconds deadline) {
  // The bursts delivery sends `burst` bytes, then stays silent for the rest of each `period`.
  world.server.set_package(good_package("1.0.13"), Delivery::in_bursts);
  world.server.set_bursts(burst, period);
  world.server.offer("1.0.13", world.key);
  auto settings = world.settings();
  settings.package_min_rate = 1024;
  settings.package_stall_limit = stall_limit;
  settings.package_deadline = deadline;
  auto& updater = world.use(settings);
  auto install = std::async(std::launch::async, [&] { return updater.install(); });
  // Throwing ends the test with an error instead of waiting for ever on a stuck install.
  if (install.wait_for(30s) != std::future_status::ready) throw std::runtime_error("la instalación no terminó en 30 s");
  return install.get();
}

// Bursts that keep up an appearance of speed for a few seconds each, and
// nothing in between: below the least rate on average over the span, the
// download ends as too slow, long before its deadline.
TEST(UpdateInstallTest, BurstsBelowTheLeastRateEndAsTooSlow) {
  UpdateWorld world;
  world.install_running_version();
  const auto started = std::chrono::steady_clock::now();
  // 7 KB every 9 s: about 800 bytes a second over any 8 s, though each
  // burst alone passes for more than 1 KB/s over the few seconds after it.
  const auto result = install_in_bursts(world, 7 * 1024, 9s, 8s, 20s);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(kInstallPrefix)) << result.error();
  EXPECT_NE(result.error().find("es demasiado lenta: menos de 1024 bytes por segundo durante 8 s"), std::string::npos)
      << result.error();
  // Not before a whole span has been seen.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(world.host().events().back().payload, status("error", std::nullopt, result.error()));
  EXPECT_EQ(current_version(world.install_root()), "1.0.12");
  // The refused download leaves no 1.0.13 folder.
  EXPECT_EQ(world.installed_entries(), (std::vector<std::string>{"1.0.12", "current"}));
}

// Bursts with silences longer than a second, but enough on average over the
// span: the download goes on (here until its deadline).
TEST(UpdateInstallTest, BurstsAboveTheLeastRateGoOn) {
  UpdateWorld world;
  world.install_running_version();
  // 7 KB every 1.5 s: more than 2 KB a second over any 3 s.
  const auto result = install_in_bursts(world, 7 * 1024, 1500ms, 3s, 5s);
  ASSERT_FALSE(result.has_value());
  // Whole seconds print as "5 s", while the 1500 ms deadline above printed as "1500 ms".
  EXPECT_NE(result.error().find("no terminó en el tiempo máximo de 5 s"), std::string::npos) << result.error();
  EXPECT_EQ(current_version(world.install_root()), "1.0.12");
}

}  // namespace
}  // namespace quenvar::update
