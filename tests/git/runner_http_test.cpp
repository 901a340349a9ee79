// The runner against a real server: git over HTTP through the fake Gitea, with
// the identity's header passed the way the programs pass it.

#include <gtest/gtest.h>

#include <fstream>

#include "git/runner.hpp"
#include "support/closed_port.hpp"
#include "support/env_guard.hpp"
#include "support/fake_gitea.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::FakeGitea;
using quenvar::testing::IsolatedHome;
using quenvar::testing::TempDir;

// Each test gets its own home, a fake server with one user and one empty repository, and a scratch
// folder; the identity is tied to that server's base URL.
class RunnerOverHttp : public ::testing::Test {
 protected:
  IsolatedHome home;
  FakeGitea server;
  TempDir work;
  GitIdentity ana;

  void SetUp() override {
    server.add_user("ana", "token-de-ana", "Ana Pérez", "ana@example.org");
    server.create_repo("ana", "informe");
    ana = git_identity("ana", "Ana Pérez", "ana@example.org", "token-de-ana", server.base_url());
  }

  std::string url() const { return server.clone_url("ana", "informe"); }
};

TEST_F(RunnerOverHttp, ClonePushAndFetchWithTheScopedHeader) {
  // Cloning into uno, committing and pushing, then cloning dos, shows that a second clone sees the
  // pushed content.
  auto cloned = git_run(ana, work.path(), {"clone", "--quiet", url(), "uno"});
  ASSERT_TRUE(cloned) << cloned.error();
  const auto uno = work / "uno";
  std::ofstream(uno / "capitulo.txt") << "primera versión\n";
  ASSERT_TRUE(git_run(ana, uno, {"add", "-A"}));
  ASSERT_TRUE(git_run(ana, uno, {"commit", "-q", "-m", "Primer capítulo"}));
  auto pushed = git_run(ana, uno, {"push", "-q", "origin", "HEAD"});
  ASSERT_TRUE(pushed) << pushed.error();

  ASSERT_TRUE(git_run(ana, work.path(), {"clone", "--quiet", url(), "dos"}));
  std::ifstream in(work / "dos" / "capitulo.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "primera versión");

  std::ofstream(uno / "capitulo.txt") << "segunda versión\n";
  ASSERT_TRUE(git_run(ana, uno, {"commit", "-q", "-a", "-m", "Segundo"}));
  ASSERT_TRUE(git_run(ana, uno, {"push", "-q", "origin", "HEAD"}));
  // After a second push from uno, fetching in dos must leave it exactly one commit behind
  // origin/main.
  auto fetched = git_run(ana, work / "dos", {"fetch", "--prune", "--quiet", "origin"});
  ASSERT_TRUE(fetched) << fetched.error();
  auto behind = git_run(ana, work / "dos", {"rev-list", "--count", "HEAD..origin/main"});
  ASSERT_TRUE(behind);
  // The raw output keeps git's newline because git_run does not trim it.
  EXPECT_EQ(*behind, "1\n");

  // Every request carried the header, and the server saw who it was.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    // auth_header holds the full "Authorization: ..." line, so the prefix is cut off before
    // comparing with the header value the server received.
    EXPECT_EQ(r.header("Authorization"), ana.auth_header->substr(std::string("Authorization: ").size())) << r.path;
    EXPECT_EQ(r.login, "ana") << r.path;
  }
  // Nothing of the token was written into the repository's configuration.
  std::ifstream config(uno / ".git" / "config");
  std::string text((std::istreambuf_iterator<char>(config)), {});
  // The header travels with each call rather than being stored, so neither the option name nor the
  // token appears in .git/config.
  EXPECT_EQ(text.find("extraHeader"), std::string::npos);
  EXPECT_EQ(text.find("token-de-ana"), std::string::npos);
}

TEST_F(RunnerOverHttp, AWrongTokenIsRefusedAccess) {
  auto wrong = git_identity("ana", "", "", "otro-token", server.base_url());
  auto cloned = git_run(wrong, work.path(), {"clone", "--quiet", url(), "uno"});
  ASSERT_FALSE(cloned);
  // A rejected token maps to the access-refused message, not to the connection message.
  EXPECT_EQ(cloned.error(), "El servidor ha rechazado el acceso.");
}

TEST_F(RunnerOverHttp, TheHeaderIsNotSentToAnotherServer) {
  FakeGitea other;
  other.add_user("ana", "token-de-ana");
  other.create_repo("ana", "informe");
  // The identity belongs to `server`; `other` must not receive its header.
  auto cloned = git_run(ana, work.path(), {"clone", "--quiet", other.clone_url("ana", "informe"), "x"});
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error(), "El servidor ha rechazado el acceso.");
  // Every request the other server saw must lack the header, clone included.
  for (const auto& r : other.requests()) EXPECT_FALSE(r.has_header("Authorization")) << r.path;
}

TEST_F(RunnerOverHttp, AClosedPortIsNoConnection) {
  const std::string closed = quenvar::testing::closed_base_url() + "/ana/informe.git";
  auto cloned = git_run(ana, work.path(), {"clone", "--quiet", closed, "x"});
  ASSERT_FALSE(cloned);
  // A refused connection gets the connection message, distinct from the access and
  // missing-repository messages.
  EXPECT_EQ(cloned.error(), "Sin conexión con el servidor.");
}

TEST_F(RunnerOverHttp, AMissingRepositorySaysSo) {
  auto cloned = git_run(ana, work.path(), {"clone", "--quiet", server.clone_url("ana", "no-existe"), "x"});
  ASSERT_FALSE(cloned);
  // A repository that does not exist gets its own message, which also covers a lack of access.
  EXPECT_EQ(cloned.error(), "El proyecto no existe en el servidor o no tienes acceso.");
}

}  // namespace
}  // namespace quenvar::git
