/*
 * Tests for the git runner: how git's error text becomes a user message, how the first-line and
 * lossy UTF-8 helpers treat text, how an identity yields a Basic authorization header scoped to
 * the server URL, and which environment each git process receives. Several tests set QUENVAR_GIT
 * to a shell script and call forget_git_location, so the arguments and environment the script
 * records show what the runner hands to git. Those records show the token sits in an environment
 * entry and is absent from every argument. Other tests run the real git, or none at all, to check
 * the kGitMissing message and the error for a missing working folder.
 */
#include "git/runner.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "git/data_dirs.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::EnvGuard;
using quenvar::testing::IsolatedHome;
using quenvar::testing::TempDir;
using quenvar::testing::read_text;

// Writes the shebang line and then the body exactly as given, with no newline added.
void write_script(const std::filesystem::path& p, const std::string& body) {
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its permissions change.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  // With the default replace option, owner_all leaves read, write and execute for the owner and
  // clears every other bit.
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// Uses a stand-in git for one scope, and the real one again afterwards.
class StandInGit {
 public:
  // forget_git_location is called after QUENVAR_GIT changes, so a git location found earlier is
  // not reused and the next call picks up the script.
  explicit StandInGit(const std::filesystem::path& script) {
    env_.set("QUENVAR_GIT", script.string());
    forget_git_location();
  }
  // The destructor body runs before env_ is destroyed, so the location is forgotten first and the
  // next lookup happens only after QUENVAR_GIT has been put back.
  ~StandInGit() { forget_git_location(); }

 private:
  // Holds the QUENVAR_GIT change for as long as this object lives.
  EnvGuard env_;
};

// Each pair is git's standard error and the expected message. Matching ignores case, and an HTTP
// status counts only as a whole number: 4031 is not 403. Any text that is neither a refusal, a
// missing host or connection, nor a missing repository gets the generic prefix. The prefix is
// followed by the first non-blank line, with its leading "fatal: " and "error: " labels removed
// even when they are stacked. A "hint:" label is kept, and blank input gives "error desconocido".
TEST(ClassifyGitFailure, MapsStandardErrorToMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"fatal: Authentication failed for 'http://x/a.git/'", "El servidor ha rechazado el acceso."},
      {"FATAL: AUTHENTICATION FAILED", "El servidor ha rechazado el acceso."},
      {"fatal: unable to access 'http://x/': The requested URL returned error: 403",
       "El servidor ha rechazado el acceso."},
      {"error: RPC failed; HTTP 401 curl 22", "El servidor ha rechazado el acceso."},
      {"fatal: could not read Username for 'http://127.0.0.1:3000': terminal prompts disabled",
       "El servidor ha rechazado el acceso."},
      {"fatal: unable to access 'https://gitea.invalid/': Could not resolve host: gitea.invalid",
       "Sin conexión con el servidor."},
      {"fatal: unable to access 'http://127.0.0.1:9/': Failed to connect to 127.0.0.1 port 9",
       "Sin conexión con el servidor."},
      {"fatal: unable to access: Connection timed out after 30000 milliseconds", "Sin conexión con el servidor."},
      // A port that begins with a refusal's status is still no connection.
      {"fatal: unable to access 'http://127.0.0.1:40312/a.git/': Failed to connect to 127.0.0.1 port 40312 after 0 ms: "
       "Couldn't connect to server",
       "Sin conexión con el servidor."},
      {"fatal: unable to access 'http://127.0.0.1:4013/a.git/': Failed to connect to 127.0.0.1 port 4013",
       "Sin conexión con el servidor."},
      {"fatal: unable to access 'http://x/': The requested URL returned error: 4031", "La operación no se pudo completar: "
       "unable to access 'http://x/': The requested URL returned error: 4031"},
      {"remote: Repository not found.\nfatal: repository 'http://x/a.git/' not found",
       "El proyecto no existe en el servidor o no tienes acceso."},
      {"error: pathspec 'x' did not match\nfatal: path not found",
       "La operación no se pudo completar: pathspec 'x' did not match"},
      {"error: Your local changes would be overwritten", "La operación no se pudo completar: Your local changes would be overwritten"},
      {"\n   \r\nfatal: not a git repository", "La operación no se pudo completar: not a git repository"},
      {"fatal: error: nested", "La operación no se pudo completar: nested"},
      {"", "La operación no se pudo completar: error desconocido"},
      {" \n\t\n", "La operación no se pudo completar: error desconocido"},
      {"hint: something\nmore", "La operación no se pudo completar: hint: something"},
  };
  // The input is streamed after a failed check so the failing case is named in the output.
  for (const auto& [err, message] : cases) EXPECT_EQ(classify_git_failure(err), message) << err;
}

// Blank lines, including ones made only of spaces and CR, are skipped. The first line with text
// comes back with its surrounding spaces and CR trimmed, and nullopt means no such line exists.
TEST(FirstTextLine, SkipsBlankLinesAndTrims) {
  EXPECT_EQ(first_text_line("\n  \r\n  hola  \r\nadiós"), "hola");
  EXPECT_EQ(first_text_line("uno"), "uno");
  EXPECT_EQ(first_text_line(" \n\r\n"), std::nullopt);
  EXPECT_EQ(first_text_line(""), std::nullopt);
}

// Valid multibyte text passes through unchanged. An overlong lead byte and an encoded surrogate
// are replaced one byte at a time. A sequence cut short by the end of the input or by a plain byte
// gives a single replacement for all of its bytes.
TEST(LossyUtf8, KeepsValidTextAndReplacesInvalidBytes) {
  EXPECT_EQ(lossy_utf8("canción ✓ 𝄞"), "canción ✓ 𝄞");
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xC3"), "\xEF\xBF\xBD");            // cut short
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: lead, then a stray continuation
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xE2\x9C" "x"), "\xEF\xBF\xBD" "x");  // one mark for a cut-short sequence
}

// A blank full name falls back to the login, and a blank e-mail becomes the login at
// kLocalMailDomain. A non-blank name is kept untrimmed, as the " Ana " case shows. The auth scope
// gains a trailing slash.
TEST(GitIdentity, FallsBackToTheLoginAndBuildsABasicHeader) {
  struct Case {
    std::string full_name, email, want_name, want_email;
  };
  const Case cases[] = {
      {"Ana Pérez", "ana@example.org", "Ana Pérez", "ana@example.org"},
      {"   ", "", "ana", "ana@" + std::string(kLocalMailDomain)},
      {" Ana ", " \t", " Ana ", "ana@" + std::string(kLocalMailDomain)},
  };
  // Every case uses the same login and token, so the header checks below are repeated for each
  // fallback.
  for (const auto& c : cases) {
    auto id = git_identity("ana", c.full_name, c.email, "t0k:en", "https://gitea.example.org");
    EXPECT_EQ(id.name, c.want_name);
    EXPECT_EQ(id.email, c.want_email);
    EXPECT_EQ(id.auth_scope, "https://gitea.example.org/");
    ASSERT_TRUE(id.auth_header);
    const std::string prefix = "Authorization: Basic ";
    ASSERT_TRUE(id.auth_header->starts_with(prefix));
    const std::string b64 = id.auth_header->substr(prefix.size());
    // 64 bytes is ample for the decoded "ana:t0k:en"; sodium_base642bin returns 0 only on a
    // successful decode with the original alphabet.
    unsigned char decoded[64];
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    // The decoded value is the login, a colon, and then the token as is, its own colon included.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), len), "ana:t0k:en");
  }
}

// GIT_DIR, GIT_INDEX_FILE and GIT_CONFIG_* entries inherited from the parent would point git at
// another repository or configuration, so they must not reach the child. Both askpass programs are
// blanked, prompts are disabled and the C locale is forced. The header becomes the single injected
// configuration entry, http.<scope>.extraHeader.
TEST(GitEnvironment, DropsInheritedRepositoryVariablesAndScopesTheHeader) {
  IsolatedHome home;
  TempDir work;
  EnvGuard env;
  env.set("GIT_DIR", "/elsewhere/.git");
  env.set("GIT_INDEX_FILE", "/elsewhere/index");
  env.set("GIT_CONFIG_COUNT", "2");
  env.set("GIT_CONFIG_KEY_1", "core.hooksPath");
  env.set("SSH_ASKPASS", "/usr/bin/ksshaskpass");
  auto id = git_identity("ana", "", "", "secreto", "http://127.0.0.1:3000");
  auto e = git_environment(id, work.path());
  // has needs an exact "NAME=value" entry, while named matches any value. Both capture e by
  // reference, so they also see the reassignment below.
  auto has = [&](const std::string& entry) { return std::ranges::find(e, entry) != e.end(); };
  auto named = [&](const std::string& name) {
    return std::ranges::any_of(e, [&](const std::string& x) { return x.starts_with(name + "="); });
  };
  EXPECT_FALSE(named("GIT_DIR"));
  EXPECT_FALSE(named("GIT_WORK_TREE"));
  EXPECT_FALSE(named("GIT_INDEX_FILE"));
  EXPECT_FALSE(named("GIT_CONFIG_KEY_1"));
  EXPECT_TRUE(has("GIT_TERMINAL_PROMPT=0"));
  EXPECT_TRUE(has("GCM_INTERACTIVE=never"));
  EXPECT_TRUE(has("LC_ALL=C"));
  EXPECT_TRUE(has("GIT_ASKPASS="));
  EXPECT_TRUE(has("SSH_ASKPASS="));
  EXPECT_TRUE(has("GIT_CONFIG_COUNT=1"));
  EXPECT_TRUE(has("GIT_CONFIG_KEY_0=http.http://127.0.0.1:3000/.extraHeader"));
  // The header travels only in this environment value, which git reads as configuration.
  EXPECT_TRUE(has("GIT_CONFIG_VALUE_0=" + *id.auth_header));

  // With a history folder, git is pointed at it.
  auto history = *history_dir_for(work.path());
  std::filesystem::create_directories(history);
  // An identity without a header injects no configuration, so GIT_CONFIG_COUNT is left out
  // entirely rather than set to 0.
  e = git_environment(GitIdentity{"a", "a@b", std::nullopt, ""}, work.path());
  EXPECT_TRUE(has("GIT_DIR=" + history.string()));
  EXPECT_TRUE(has("GIT_WORK_TREE=" + work.path().string()));
  EXPECT_FALSE(named("GIT_CONFIG_COUNT"));
}

TEST(GitRunner, TheTokenIsOnNoCommandLine) {
  IsolatedHome home;
  TempDir work;
  const auto record = work / "record";
  // The script writes one argument per line to record.argv, dumps its whole environment to
  // record.env, and prints "salida", which git_run must return as standard output.
  write_script(work / "git", "printf '%s\\n' \"$@\" > \"" + (record.string() + ".argv") + "\"\nenv > \"" +
                                 record.string() + ".env\"\necho salida\n");
  StandInGit stand_in(work / "git");

  auto id = git_identity("ana", "Ana Pérez", "ana@example.org", "muy-secreto", "http://127.0.0.1:3000");
  auto out = git_run(id, work.path(), {"fetch", "origin"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "salida\n");

  const std::string argv = read_text(record.string() + ".argv");
  const std::string b64 = id.auth_header->substr(std::string("Authorization: Basic ").size());
  // The runner prepends four -c settings: an empty credential.helper, core.quotepath=false, and
  // the identity's name and e-mail. The caller's arguments follow unchanged.
  EXPECT_EQ(argv, "-c\ncredential.helper=\n-c\ncore.quotepath=false\n-c\nuser.name=Ana Pérez\n-c\n"
                  "user.email=ana@example.org\nfetch\norigin\n");
  // Neither the base64 header nor the raw token may appear anywhere in the arguments.
  EXPECT_EQ(argv.find(b64), std::string::npos);
  EXPECT_EQ(argv.find("muy-secreto"), std::string::npos);

  const std::string env = read_text(record.string() + ".env");
  // The scoped header key and its value show up in the child's environment instead.
  EXPECT_NE(env.find("GIT_CONFIG_KEY_0=http.http://127.0.0.1:3000/.extraHeader\n"), std::string::npos);
  EXPECT_NE(env.find("GIT_CONFIG_VALUE_0=" + *id.auth_header + "\n"), std::string::npos);
}

// The same failing script is run three ways. git_run turns exit 128 into the classified message,
// git_output returns the code and both streams untouched, and git_ok reduces the result to false.
TEST(GitRunner, ANonZeroExitIsClassifiedOnlyByGitRun) {
  IsolatedHome home;
  TempDir work;
  write_script(work / "git", "echo parcial\necho 'fatal: Authentication failed' >&2\nexit 128\n");
  StandInGit stand_in(work / "git");
  const GitIdentity id{"a", "a@b", std::nullopt, ""};
  auto run = git_run(id, work.path(), {"push"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "El servidor ha rechazado el acceso.");
  auto raw = git_output(id, work.path(), {"push"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->code, 128);
  EXPECT_EQ(raw->out, "parcial\n");
  EXPECT_EQ(raw->err, "fatal: Authentication failed\n");
  EXPECT_FALSE(git_ok(id, work.path(), {"push"}));
}

// A QUENVAR_GIT that names a missing file, or a folder, is passed over and the usual lookup
// answers. An executable file at that path is returned as given.
TEST(LocateGit, SkipsAMissingNamedFileAndFolders) {
  TempDir work;
  EnvGuard env;
  env.set("QUENVAR_GIT", (work / "missing-git").string());
  // fallback is whatever the lookup finds without the variable's help; it is only compared, never
  // assumed to be any particular path.
  const auto fallback = find_git_program();
  EXPECT_NE(fallback, (work / "missing-git").string());
  env.set("QUENVAR_GIT", work.path().string());
  EXPECT_EQ(find_git_program(), fallback);
  write_script(work / "mi-git", "exit 0\n");
  env.set("QUENVAR_GIT", (work / "mi-git").string());
  EXPECT_EQ(find_git_program(), (work / "mi-git").string());
}

// PATH holds a missing folder, "." and an empty entry; in shell lookup the last two both mean the
// current folder. The script beside the project must still not be found, so every call reports
// kGitMissing.
TEST(LocateGit, WithNoGitAnywhereEveryOperationSaysSo) {
  IsolatedHome home;
  TempDir work;
  EnvGuard env;
  env.set("QUENVAR_GIT", std::nullopt);
  env.set("PATH", (work / "empty").string() + ":.:");
  write_script(work / "git", "echo soy un impostor\n");  // in the working folder: must not be run
  // Forgetting before the calls makes the lookup see this PATH. Forgetting again at the end drops
  // the "no git" answer before EnvGuard restores PATH at the end of the scope.
  forget_git_location();
  const GitIdentity id{"a", "a@b", std::nullopt, ""};
  auto run = git_run(id, work.path(), {"status"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kGitMissing);
  // git_ok has no message to give and only returns false, while git_run and git_output carry
  // kGitMissing.
  EXPECT_FALSE(git_ok(id, work.path(), {"--version"}));
  auto out = git_output(id, work.path(), {"--version"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kGitMissing);
  forget_git_location();
}

// A working folder that does not exist fails with the launch-error prefix rather than kGitMissing,
// so the two failures stay distinguishable.
TEST(GitRunner, AMissingFolderIsNotAMissingGit) {
  IsolatedHome home;
  TempDir work;
  auto run = git_run(GitIdentity{"a", "a@b", std::nullopt, ""}, work / "gone", {"status"});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("No se pudo ejecutar la sincronización: ")) << run.error();
}

// Without a history folder, git keeps its usual .git inside the project. The identity passed to
// git_run becomes the commit author.
TEST(GitRunner, APlainRepositoryWithoutHistoryFolderKeepsWorking) {
  IsolatedHome home;
  TempDir work;
  const GitIdentity id{"Ana", "ana@example.org", std::nullopt, ""};
  ASSERT_TRUE(git_run(id, work.path(), {"init", "-q", "-b", "main"}));
  std::ofstream(work / "a.txt") << "hola\n";
  ASSERT_TRUE(git_run(id, work.path(), {"add", "a.txt"}));
  ASSERT_TRUE(git_run(id, work.path(), {"commit", "-q", "-m", "primero"}));
  auto author = git_run(id, work.path(), {"log", "-1", "--format=%an <%ae>"});
  ASSERT_TRUE(author);
  EXPECT_EQ(*author, "Ana <ana@example.org>\n");
  EXPECT_TRUE(std::filesystem::is_directory(work / ".git"));
}

}  // namespace
}  // namespace quenvar::git
