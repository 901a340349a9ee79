// Publishing versions against a real server: the project's origin is the fake
// Gitea serving the bare repository over HTTP, reached with the user's token;
// the colleague's clone publishes on the same bare repository.

#include "git/tags.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "git/status.hpp"
#include "support/fake_gitea.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

namespace fs = std::filesystem;

using quenvar::testing::FakeGitea;
using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;

// Declaration order matters: fx is built before gitea, whose options use fx.root(). SetUp then
// puts the project behind the server and yields the user's identity.
class VersionTags : public ::testing::Test {
 protected:
  GitFixture fx;
  FakeGitea gitea{FakeGitea::Options{fx.root() / "gitea"}};
  GitIdentity ana;

  void SetUp() override { ana = quenvar::testing::serve_project_over_http(fx, gitea); }

  fs::path project() const { return fx.project(); }

  // With --verify --quiet, show-ref only answers through its exit status: true when the exact tag
  // ref exists.
  bool local_tag(const std::string& name) const {
    return git_ok(ana, project(), {"show-ref", "--verify", "--quiet", "refs/tags/" + name});
  }
  bool server_tag(const std::string& name) const {
    return git_ok(ana, fx.server(), {"show-ref", "--verify", "--quiet", "refs/tags/" + name});
  }
  // A field of the tag as the server stores it (for-each-ref format).
  std::string server_tag_field(const std::string& name, const std::string& format) const {
    return fx.git(fx.server(), {"for-each-ref", "--format=" + format, "refs/tags/" + name});
  }
  // The tag's message byte for byte: the tag object after its header lines.
  std::string server_tag_message(const std::string& name) const {
    // cat-file prints the header lines (object, type, tag, tagger), a blank line, then the
    // message. If no blank line is found, an empty string is returned.
    const std::string object = fx.git(fx.server(), {"cat-file", "tag", "refs/tags/" + name});
    const auto end_of_header = object.find("\n\n");
    return end_of_header == std::string::npos ? std::string() : object.substr(end_of_header + 2);
  }
};

TEST_F(VersionTags, PublishesAnAnnotatedTagOnTheServerWithItsNotes) {
  fx.write_project("capitulo.txt", "listo\n");
  const std::string head = fx.project_commit("Capítulo listo");
  // The commit is pushed first, so the tag refers to a commit the server already has.
  ASSERT_TRUE(git_run(ana, project(), {"push", "--quiet", "origin", "HEAD"}));

  // The name has blanks around it and must be trimmed to v1.0. The notes lose their leading and
  // trailing blank lines and spaces.
  auto published = create_version_tag(ana, project(), "  v1.0 ", "\n  Primera versión.\n\nCon dos párrafos.  \n\n");
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, ok_outcome("Versión v1.0 publicada."));

  ASSERT_TRUE(server_tag("v1.0"));
  // An objecttype of "tag" shows an annotated tag; %(*objectname) peels it to the tagged commit,
  // which must be head.
  EXPECT_EQ(server_tag_field("v1.0", "%(objecttype) %(*objectname)"), "tag " + head + "\n");
  // Trimmed at both ends, inner line breaks kept.
  EXPECT_EQ(server_tag_message("v1.0"), "Primera versión.\n\nCon dos párrafos.");
  EXPECT_EQ(server_tag_field("v1.0", "%(taggername) %(taggeremail)"), "Ana Pérez <ana@example.org>\n");
  // The push went to the server as ana.
  const auto requests = gitea.requests();
  // At least one receive-pack request, the push, was authenticated as the user.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path.ends_with("/git-receive-pack") && r.login == "ana"; }));
  // The main version's status now names the version.
  const auto status = project_status(ana, project(), false);
  EXPECT_EQ(status.version, "v1.0");
  // Zero commits since the version, because the tag sits on the current commit.
  EXPECT_EQ(status.since_version, 0u);
}

TEST_F(VersionTags, NoteLinesBeginningWithAHashAreKept) {
  // git's default clean-up of tag messages would drop the heading lines and
  // fold the blank lines; notes written in Markdown must arrive whole.
  const std::string notes = "## Novedades\n\n\n- Capítulo 2\n# 3 erratas corregidas\n#sin espacio";
  auto published = create_version_tag(ana, project(), "v2.0", notes);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(server_tag_message("v2.0"), notes);
}

TEST_F(VersionTags, BlankNotesGiveTheDefaultMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"v1", ""},
      {"v2", "   "},
      {"v3", " \n\t\r\n "},
  };
  for (const auto& [version, notes] : cases) {
    auto published = create_version_tag(ana, project(), version, notes);
    ASSERT_TRUE(published) << version << ": " << published.error();
    // Empty, spaces-only and mixed-whitespace notes all fall back to "Versión " plus the name.
    EXPECT_EQ(server_tag_message(version), "Versión " + version) << version;
  }
}

TEST_F(VersionTags, InvalidNamesAreRefusedBeforeAskingTheServer) {
  // Covers blank names, names git rejects as refs (space, "..", ".lock", "^", ":") and names
  // starting with a dash that could be read as options. " --list" only starts with a dash after
  // trimming.
  const std::string names[] = {"", "   ", "v 1", "a..b", "v1.lock", "v1^", "x:y", "-d", " --list", "-f"};
  // Records the git commands run. It is cleared for each name so only that attempt's calls are
  // inspected.
  GitCallLog log;
  for (const auto& name : names) {
    log.clear();
    auto published = create_version_tag(ana, project(), name, "Notas");
    ASSERT_FALSE(published) << name;
    EXPECT_EQ(published.error(), "Ese nombre de versión no es válido.") << name;
    const auto calls = log.commands();
    // Every recorded call must be check-ref-format: no fetch, tag or push happens for an invalid
    // name.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c[0] != "check-ref-format"; }))
        << name;
  }
  EXPECT_EQ(fx.in_project({"tag", "--list"}), "");
  EXPECT_EQ(fx.git(fx.server(), {"tag", "--list"}), "");
}

TEST_F(VersionTags, AnExistingVersionIsRefused) {
  // Published earlier from here, and published by the colleague after the
  // project's last fetch (only the operation's own fetch can know it).
  ASSERT_TRUE(create_version_tag(ana, project(), "v1.0", "Primera"));
  // The colleague's tag exists on the server only; the project has not fetched it yet.
  fx.colleague_tag("v1.1");
  ASSERT_FALSE(local_tag("v1.1"));
  // A snapshot of the server's tags, so the test can prove none of the refused attempts changed
  // them.
  const std::string server_tags = fx.git(fx.server(), {"show-ref", "--tags"});

  for (const std::string version : {"v1.0", "v1.1", " v1.1 "}) {
    auto published = create_version_tag(ana, project(), version, "Otra vez");
    ASSERT_FALSE(published) << version;
    // The error quotes the trimmed name, so " v1.1 " is reported as v1.1.
    EXPECT_EQ(published.error(), fmt::format("La versión {} ya existe.", trim(version))) << version;
  }
  EXPECT_EQ(server_tag_message("v1.0"), "Primera");
  EXPECT_EQ(fx.git(fx.server(), {"show-ref", "--tags"}), server_tags);
}

TEST_F(VersionTags, AFailedPushLeavesNoTagAndTheVersionCanBePublishedLater) {
  // Each case breaks the server, recognises the resulting error, then repairs the server for the
  // retry.
  struct Case {
    std::string what;
    std::function<void()> break_server;
    std::function<void()> mend_server;
    std::function<bool(const std::string&)> expected_error;
  };
  const fs::path hook = fx.server() / "hooks" / "pre-receive";
  // Used to restore origin after cut_off_server redirects it.
  const std::string url = gitea.clone_url("ana", "informe");
  const Case cases[] = {
      {"sin conexión", [&] { fx.cut_off_server(); },
       [&] { fx.in_project({"remote", "set-url", "origin", url}); },
       [](const std::string& e) { return e == "Sin conexión con el servidor."; }},
      {"sin permiso de escritura", [&] { gitea.fail_next(403, "Forbidden", ".*/git-receive-pack"); }, [] {},
       [](const std::string& e) { return e == "El servidor ha rechazado el acceso."; }},
      {"rechazada por el servidor",
       [&] {
         // A pre-receive hook that exits 1 makes the server reject every push; owner_all makes it
         // executable.
         GitFixture::write(hook.parent_path(), hook.filename().string(), "#!/bin/sh\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
       },
       [&] { fs::remove(hook); },
       [](const std::string& e) { return e.starts_with("La operación no se pudo completar: "); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case uses its own name (v1, v2, v3), so one case's tag cannot affect the next.
    const std::string version = "v" + std::to_string(++n);
    c.break_server();
    auto failed = create_version_tag(ana, project(), version, "Notas");
    ASSERT_FALSE(failed) << c.what;
    EXPECT_TRUE(c.expected_error(failed.error())) << c.what << ": " << failed.error();
    // The failed push leaves no tag locally either, so the name stays free.
    EXPECT_FALSE(local_tag(version)) << c.what;
    EXPECT_FALSE(server_tag(version)) << c.what;

    c.mend_server();
    // After the repair, the same name publishes normally: nothing left by the failure blocks it.
    auto again = create_version_tag(ana, project(), version, "Notas");
    ASSERT_TRUE(again) << c.what << ": " << again.error();
    EXPECT_EQ(*again, ok_outcome("Versión " + version + " publicada.")) << c.what;
    EXPECT_TRUE(server_tag(version)) << c.what;
  }
}

}  // namespace
}  // namespace quenvar::git
