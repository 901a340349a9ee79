/*
 * Tests for saved sessions: save_token_in_credential_store keeps an account's token in a
 * credential store under service "Quenvar" and account "username@url", load_session joins it with
 * the store::Server's own fields, and gitea_for_session builds a client from the result. Each test
 * uses platform::MemoryCredentialStore, which can be told to fail.
 */
#include "gitea/session.hpp"

#include <gtest/gtest.h>

#include "support/fake_gitea.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;

// Fields go url, username, full name, email; the url goes into the entry name exactly as written.
const store::Server kAna{"https://git.example.org:53000", "ana", "Ana Pérez", "ana@example.org"};

TEST(Session, LoadsTheAccountWithItsToken) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  ASSERT_TRUE(save_token_in_credential_store(store, kAna.url, kAna.username, "tok-ana"));
  ASSERT_TRUE(store->read("Quenvar", "ana@https://git.example.org:53000").value_or(std::nullopt).has_value());
  const auto session = load_session(kAna, store);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->url, kAna.url);
  EXPECT_EQ(session->username, "ana");
  EXPECT_EQ(session->fullName, "Ana Pérez");
  EXPECT_EQ(session->email, "ana@example.org");
  EXPECT_EQ(session->token, "tok-ana");
}

TEST(Session, FailureMessages) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  // No server gives kNotSignedIn; a server with nothing stored gives kNoSavedSession.
  EXPECT_EQ(load_session(std::nullopt, store).error(), kNotSignedIn);
  EXPECT_EQ(load_session(kAna, store).error(), kNoSavedSession);

  // Stored under another server address or another letter case: not found.
  ASSERT_TRUE(save_token_in_credential_store(store, "https://git.example.org:53000/", "ana", "t"));
  ASSERT_TRUE(save_token_in_credential_store(store, "https://GIT.example.org:53000", "ana", "t"));
  ASSERT_TRUE(save_token_in_credential_store(store, kAna.url, "Ana", "t"));
  // Entry names are matched as exact text, so the saves with a trailing slash, a capitalized host
  // or a capitalized user each made another entry and none is found.
  EXPECT_EQ(load_session(kAna, store).error(), kNoSavedSession);

  // A store that refuses: the same message, its own text hidden.
  ASSERT_TRUE(save_token_in_credential_store(store, kAna.url, "ana", "t"));
  // On reading, the store's error turns into kNoSavedSession; on saving, its text follows a fixed
  // prefix.
  store->fail_with("org.freedesktop.secrets no disponible");
  EXPECT_EQ(load_session(kAna, store).error(), kNoSavedSession);
  EXPECT_EQ(save_token_in_credential_store(store, kAna.url, "ana", "t").error(),
            "No se pudo guardar el acceso: org.freedesktop.secrets no disponible");
  store->fail_with(std::nullopt);

  // Names that cannot address an entry.
  store::Server broken = kAna;
  // A newline in the user name and the byte \xFF both give the access error, not kNoSavedSession.
  broken.username = "ana\n";
  EXPECT_EQ(load_session(broken, store).error(),
            "No se pudo acceder al almacén de credenciales: el nombre de la entrada no es un texto válido");
  EXPECT_EQ(save_token_in_credential_store(store, kAna.url, "\xFF", "t").error(),
            "No se pudo acceder al almacén de credenciales: el nombre de la entrada no es un texto válido");
}

TEST(Session, EntryNamesTheAccountAndRemovesIt) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  // The entry carries the same service and account that saving uses, and remove leaves the store
  // empty again.
  const auto entry = credential_entry(store, kAna.url, "ana");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service(), "Quenvar");
  EXPECT_EQ(entry->account(), "ana@https://git.example.org:53000");
  EXPECT_EQ(store->size(), 0u);  // making the entry touches nothing
  ASSERT_TRUE(entry->set_secret("t"));
  EXPECT_EQ(entry->read_secret().value_or(std::nullopt), std::optional<std::string>("t"));
  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(store->size(), 0u);
}

TEST(Session, ClientSendsTheStoredTokenWithEveryRequest) {
  testing::FakeGitea server;
  server.add_user("ana", "tok-ana", "Ana Pérez");
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  const store::Server account{server.base_url(), "ana", "Ana Pérez", ""};
  ASSERT_TRUE(save_token_in_credential_store(store, account.url, account.username, "tok-ana"));
  const auto session = load_session(account, store);
  ASSERT_TRUE(session);
  const auto client = gitea_for_session(*session, platform::make_http_client(platform::HttpOptions{.timeout = 5s}));
  EXPECT_EQ(client.base, server.base_url());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(gitea_get_json(client, "/user"));
  // Each request sends "token " plus the stored secret; only the two GETs reach the server, so
  // loading the session and building the client sent none.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("Authorization"), "token tok-ana");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Session, ViewJsonHasItsThreeKeysInOrder) {
  // An empty full name is still written, as an empty string.
  EXPECT_EQ(write_session_json({"https://s:53000", "ana", ""}).dump(),
            R"({"url":"https://s:53000","username":"ana","fullName":""})");
  EXPECT_EQ(write_session_json({"u", "bea", "Bea Ruiz"}).dump(), R"({"url":"u","username":"bea","fullName":"Bea Ruiz"})");
}

}  // namespace
}  // namespace quenvar::gitea
