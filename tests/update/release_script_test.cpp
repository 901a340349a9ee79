// The release step and the updater agree: what scripts/release.sh makes from
// two built programs is offered, verified and installed by the real updater,
// and a package it signed for one version is refused under another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "update/install_tree.hpp"
#include "update/updater.hpp"
#include "update_world.hpp"

#ifdef QUENVAR_TEST_MINISIGN
namespace quenvar::update {
namespace {

using nlohmann::json;
namespace qt = quenvar::testing;

// Each test gets its own temporary folder. It holds a freshly made key pair, a bin folder with two
// executable shell scripts, and the script's output folder salida.
class ReleaseScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.path().string();
    // Generates k.pub and k.key in the temporary folder with the minisign tool named at build
    // time. Set-up fails if the tool exits non-zero.
    ASSERT_EQ(qt::shell(std::string(QUENVAR_TEST_MINISIGN) + " -G -W -p '" + d + "/k.pub' -s '" + d +
                        "/k.key' >/dev/null 2>&1")
                  .code,
              0);
    // Stand-ins for the built programs: the console one reports the version.
    qt::write_text(bin_ / "quenvar-app", "#!/bin/sh\necho nueva\n");
    // The release script is given no version, so the 1.0.13 that the feed must name can only come
    // from this program's output.
    qt::write_text(bin_ / "quenvar", "#!/bin/sh\necho 'Quenvar 1.0.13'\n");
    // owner_all makes both scripts runnable by the release step.
    fs::permissions(bin_ / "quenvar-app", fs::perms::owner_all);
    fs::permissions(bin_ / "quenvar", fs::perms::owner_all);
  }

  // Runs the release script; its exit status.
  int release(const std::string& url) const {
    // Each argument is wrapped in single quotes for the shell. The notes contain double quotes so
    // the first test can check that they reach latest.json unchanged. Output is discarded and only
    // the exit status counts.
    return qt::shell("'" + std::string(QUENVAR_RELEASE_SCRIPT) + "' --key '" + (dir_.path() / "k.key").string() +
                     "' --url '" + url + "' --binaries '" + bin_.string() + "' --out '" + out_.string() +
                     "' --notes 'Arreglos \"varios\".' >/dev/null 2>&1")
        .code;
  }

  // An updater that trusts the key the script signed with.
  Updater& updater_for(testing::UpdateWorld& world) const {
    // Keeps the world's feed URL, version 1.0.12 and install root. Only the trusted key is
    // replaced, by the base64 of the k.pub file, the same form SigningKey::public_key_b64
    // produces.
    auto settings = world.settings();
    settings.public_key = testing::encode_base64(qt::read_text(dir_.path() / "k.pub"));
    return world.use(settings);
  }

  qt::TempDir dir_;
  // Made by a lambda so the folder exists before SetUp writes into it. This works only because
  // dir_ is declared, and so initialised, before bin_.
  fs::path bin_ = [this] {
    fs::create_directories(dir_.path() / "bin");
    return dir_.path() / "bin";
  }();
  // Not created here, so the last test can tell that a failed run left no latest.json.
  fs::path out_ = dir_.path() / "salida";
};

// End to end: the release step writes the feed and the tar. The world serves both unchanged, and
// the real Updater checks, verifies and installs them over the running 1.0.12.
TEST_F(ReleaseScriptTest, WhatItMakesIsInstalledByTheUpdater) {
  testing::UpdateWorld world;
  world.install_running_version();
  ASSERT_EQ(release(world.server.packages_url()), 0);

  const json feed = json::parse(qt::read_text(out_ / "latest.json"));
  EXPECT_EQ(feed["version"], "1.0.13");
  EXPECT_EQ(feed["notes"], "Arreglos \"varios\".");
  // The package URL must point into the server's packages folder, which serves the set package
  // under any .tar name.
  EXPECT_EQ(feed["platforms"]["linux-x86_64"]["url"], world.server.packages_url() + "/quenvar-1.0.13.tar");
  world.server.set_package(qt::read_text(out_ / "quenvar-1.0.13.tar"));
  world.server.set_feed(feed.dump());

  Updater& updater = updater_for(world);
  EXPECT_EQ(updater.check().value(), R"({"current":"1.0.12","available":"1.0.13","notes":"Arreglos \"varios\"."})");
  // A successful install answers with the JSON null.
  ASSERT_EQ(updater.install().value(), "null");
  EXPECT_EQ(current_version(world.install_root()), "1.0.13");
  EXPECT_EQ(qt::read_text(world.install_root() / "current" / "quenvar-app"), "#!/bin/sh\necho nueva\n");
}

TEST_F(ReleaseScriptTest, ItsPackageIsRefusedUnderAnotherVersion) {
  testing::UpdateWorld world;
  world.install_running_version();
  ASSERT_EQ(release(world.server.packages_url()), 0);
  json feed = json::parse(qt::read_text(out_ / "latest.json"));
  // Only the feed's version changes. The signature's trusted comment still names 1.0.13, so the
  // install is refused and current stays at 1.0.12.
  feed["version"] = "1.0.14";
  world.server.set_package(qt::read_text(out_ / "quenvar-1.0.13.tar"));
  world.server.set_feed(feed.dump());

  const auto result = updater_for(world).install();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("el paquete firmado es de la versión 1.0.13, no de la 1.0.14"), std::string::npos)
      << result.error();
  EXPECT_EQ(current_version(world.install_root()), "1.0.12");
}

TEST_F(ReleaseScriptTest, RefusesPlainHttpElsewhereAndAMissingProgram) {
  // A plain http URL to a host other than loopback makes the script exit non-zero. The next run
  // fails because quenvar-app is gone, and neither run leaves a latest.json.
  EXPECT_NE(release("http://descargas.example/quenvar"), 0);
  fs::remove(bin_ / "quenvar-app");
  EXPECT_NE(release("https://descargas.example/quenvar"), 0);
  EXPECT_FALSE(fs::exists(out_ / "latest.json"));
}

}  // namespace
}  // namespace quenvar::update
#endif
