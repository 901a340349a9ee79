/*
 * Runs one shared set, read, replace and delete routine against the in-memory store and, when a
 * keyring session is present, against the Secret Service store. It then checks injected failures,
 * which entry names are refused, the behaviour when no session bus can be reached, that entries
 * can be exchanged with the secret-tool client, and use from several threads. The shared routine
 * expects the account to be absent when it starts and removes it again at the end, so it leaves
 * the store as it found it.
 */
#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/env_guard.hpp"

namespace quenvar::platform {
namespace {

// Store behaviour shared by every implementation.
void check_set_read_replace_delete(CredentialStore& store, const std::string& account) {
  // read returns an expected holding an optional: success with an empty optional means "no such
  // entry", which is distinct from a failure of the store itself.
  const auto before = store.read("Quenvar", account);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->has_value());

  ASSERT_TRUE(store.write("Quenvar", account, "tok-1"));
  auto read = store.read("Quenvar", account);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("tok-1"));

  ASSERT_TRUE(store.write("Quenvar", account, "tok-2"));  // replaces, does not add
  read = store.read("Quenvar", account);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>("tok-2"));

  // Exact names only: another letter case or another service is another entry.
  std::string other_case = account;
  // Upper-cases only the first character, so "ana@…" becomes "Ana@…"; this gives a different name
  // only when the account starts with a lower-case letter.
  other_case[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(other_case[0])));
  // Three near misses: the account in another letter case, the service in lower case, and the
  // account with a trailing slash; each must read back as absent, not as an error.
  for (const auto& [service, name] : std::vector<std::pair<std::string, std::string>>{
           {"Quenvar", other_case}, {"quenvar", account}, {"Quenvar", account + "/"}}) {
    const auto miss = store.read(service, name);
    ASSERT_TRUE(miss) << miss.error();
    EXPECT_FALSE(miss->has_value()) << service << " " << name;
  }

  // Removing must make a later read report no entry rather than fail.
  ASSERT_TRUE(store.remove("Quenvar", account));
  read = store.read("Quenvar", account);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(store.remove("Quenvar", account));  // already gone: no error
}

TEST(MemoryCredentialStore, SetReadReplaceAndDelete) {
  MemoryCredentialStore store;
  // The routine deletes what it wrote, so the in-memory store must hold no entries afterwards.
  check_set_read_replace_delete(store, "ana@https://git.example.org:53000");
  EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryCredentialStore, FailuresAndBadNames) {
  MemoryCredentialStore store;
  // While a failure text is set, every call returns that text as its error; passing nullopt on the
  // later line clears it.
  store.fail_with("el almacén está bloqueado");
  EXPECT_EQ(store.read("Quenvar", "a@b").error(), "el almacén está bloqueado");
  EXPECT_EQ(store.write("Quenvar", "a@b", "t").error(), "el almacén está bloqueado");
  EXPECT_EQ(store.remove("Quenvar", "a@b").error(), "el almacén está bloqueado");
  store.fail_with(std::nullopt);
  // An empty account, one containing a line break and one containing a 0xFF byte must be refused
  // both by write and by check_entry_name.
  for (const std::string& account : {std::string(), std::string("a\nb@c"), std::string("\xFF@c")}) {
    EXPECT_FALSE(store.write("Quenvar", account, "t")) << account;
    EXPECT_FALSE(check_entry_name("Quenvar", account));
  }
  // Non-ASCII letters written as UTF-8 are accepted, so the refusal above is not about plain
  // ASCII.
  EXPECT_TRUE(check_entry_name("Quenvar", "añá@https://servidor:53000"));
}

// Without any session bus there is no Secret Service: every call fails with
// the service's text and nothing is written anywhere as a fallback.
TEST(SecretServiceUnavailable, FailsWithoutWritingAnyFile) {
  testing::IsolatedHome home;
  testing::EnvGuard env;
  // The bus address names a socket inside the fresh home that nobody created, so no session bus
  // can be reached.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  env.set("DISPLAY", std::nullopt);
  SecretServiceStore store;
  const auto written = store.write("Quenvar", "ana@https://x:53000", "tok-secreto");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // Reading must fail as an error, not merely report that the entry is absent.
  EXPECT_FALSE(store.read("Quenvar", "ana@https://x:53000"));
  // Any regular file under the isolated home would mean the secret was stored somewhere as a
  // fallback.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

// Against the real Secret Service: run by tests/keyring under dbus-run-session
// with an unlocked gnome-keyring, which sets QUENVAR_TEST_SECRET_SERVICE.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps every test of this fixture from touching a real keyring unless the
  // keyring session has been prepared.
  void SetUp() override {
    if (std::getenv("QUENVAR_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "needs the keyring session of tests/keyring";
    }
  }
};

TEST_F(SecretServiceStoreTest, SetReadReplaceAndDelete) {
  SecretServiceStore store;
  check_set_read_replace_delete(store, "ana@https://git.example.org:53000");
}

TEST_F(SecretServiceStoreTest, EntriesAreFoundByOtherClientsWithTheirLabel) {
  SecretServiceStore store;
  ASSERT_TRUE(store.write("Quenvar", "bea@https://git.example.org:53000", "tok-bea"));
  // secret-tool looks the entry up by its service and account attributes; its output is compared
  // exactly, so the stored token must not be padded.
  const auto looked_up = testing::shell("secret-tool lookup service Quenvar account 'bea@https://git.example.org:53000'");
  EXPECT_EQ(looked_up.code, 0);
  EXPECT_EQ(looked_up.out, "tok-bea");
  // stderr is merged into out, so the label is found whichever stream secret-tool prints it on.
  const auto listed = testing::shell("secret-tool search --all service Quenvar account 'bea@https://git.example.org:53000' 2>&1");
  EXPECT_NE(listed.out.find("label = Quenvar (bea@https://git.example.org:53000)"), std::string::npos) << listed.out;

  // And an entry written by another client is read here.
  ASSERT_EQ(testing::shell("printf tok-cli | secret-tool store --label=x service Quenvar account 'cli@https://s'").code, 0);
  const auto from_cli = store.read("Quenvar", "cli@https://s");
  ASSERT_TRUE(from_cli) << from_cli.error();
  EXPECT_EQ(*from_cli, std::optional<std::string>("tok-cli"));
  // Both entries are removed so that the shared keyring is left as it was found.
  EXPECT_TRUE(store.remove("Quenvar", "cli@https://s"));
  EXPECT_TRUE(store.remove("Quenvar", "bea@https://git.example.org:53000"));
}

TEST_F(SecretServiceStoreTest, UsableFromSeveralThreads) {
  SecretServiceStore store;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own account, so the threads never touch the same entry; good counts
    // only the threads whose write, matching read and remove all succeeded.
    threads.emplace_back([&, t] {
      const std::string account = "hilo" + std::to_string(t) + "@https://s";
      if (store.write("Quenvar", account, "tok" + std::to_string(t)) &&
          store.read("Quenvar", account).value_or(std::nullopt) == "tok" + std::to_string(t) &&
          store.remove("Quenvar", account)) {
        ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 4);
}

}  // namespace
}  // namespace quenvar::platform
