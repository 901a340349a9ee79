/*
 * Tests merge-style selection and gitea_merge_pull against the fake server backed by a real bare
 * git repository. The fixture creates the repository and writes commits with git plumbing, with no
 * work tree, through a private index file. It then opens pull requests through the fake REST
 * layer. Tests check the JSON sent to the merge endpoint, the returned answer, and the refs left
 * in the bare repository. Refusals the user can act on (405, 409) come back as answers with merged
 * false; other failures come back as error strings.
 */
#include "gitea/merge.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;
namespace fs = std::filesystem;

// A flag forbids its style only when it is literally false; a string, null or missing flag allows
// it. The empty style, unknown styles and wrong letter case are never allowed.
TEST(MergeStyle, AllowedByTheRepositoryFlags) {
  const Json repo = Json::parse(
      R"({"allow_merge_commits":false,"allow_squash_merge":true,"allow_rebase":"no","allow_rebase_explicit":null})");
  EXPECT_FALSE(merge_style_allowed(repo, "merge"));
  EXPECT_TRUE(merge_style_allowed(repo, "squash"));
  EXPECT_TRUE(merge_style_allowed(repo, "rebase"));             // not a boolean: allowed
  EXPECT_TRUE(merge_style_allowed(repo, "rebase-merge"));       // null: allowed
  EXPECT_TRUE(merge_style_allowed(repo, "fast-forward-only"));  // missing: allowed
  EXPECT_FALSE(merge_style_allowed(repo, ""));
  EXPECT_FALSE(merge_style_allowed(repo, "manually-merged"));
  EXPECT_FALSE(merge_style_allowed(repo, "Squash"));

  struct Case {
    const char* repo;
    const char* style;
  };
  // The default style wins when allowed; otherwise it falls back through the allowed styles, merge
  // before squash, with squash allowed because its flag is missing. An unknown default or an empty
  // object gives merge. With all five flags false it still returns merge, leaving the refusal to
  // the server.
  const std::vector<Case> cases = {
      {R"({"default_merge_style":"squash","allow_squash_merge":true})", "squash"},
      {R"({"default_merge_style":"rebase","allow_rebase":false,"allow_merge_commits":true})", "merge"},
      {R"({"default_merge_style":"rebase","allow_rebase":false,"allow_merge_commits":false})", "squash"},
      {R"({})", "merge"},
      {R"({"default_merge_style":"desconocido"})", "merge"},
      {R"({"allow_merge_commits":false,"allow_squash_merge":false,"allow_rebase":false,"allow_rebase_explicit":false,
           "allow_fast_forward_only_merge":false})",
       "merge"},
      {R"({"allow_merge_commits":false,"allow_squash_merge":false,"allow_rebase":false,"allow_rebase_explicit":false})",
       "fast-forward-only"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_merge_style(Json::parse(c.repo)), c.style) << c.repo;
}

// A bare repository on the fake server with real commits made without a work tree.
class MergeTest : public ::testing::Test {
 protected:
  // rest is declared after server, so the server already exists when rest is built from it.
  MergeTest() : rest(server) {
    server.add_user("ana", "tok-ana", "Ana Pérez", "ana@example.org");
    bare = server.create_repo("equipo", "informe", "main");
    main_sha = commit("main", "", "informe.txt", "uno\n");
    client = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 5s}), server.base_url(),
                              std::string("tok-ana"));
  }

  // The environment ignores system and global git config, keeps the index inside the bare
  // repository and fixes author and committer, so commit-tree works on any machine. Trailing
  // newlines are stripped so SHAs can be passed straight back as arguments.
  testing::ProcessResult git(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = {"git", "-C", bare.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcessOptions options;
    options.input = input;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
                   {"GIT_INDEX_FILE", (bare / "prueba-index").string()},
                   {"GIT_AUTHOR_NAME", "Ana"}, {"GIT_AUTHOR_EMAIL", "ana@example.org"},
                   {"GIT_COMMITTER_NAME", "Ana"}, {"GIT_COMMITTER_EMAIL", "ana@example.org"}};
    auto r = testing::run_process(argv, options);
    EXPECT_EQ(r.code, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r;
  }

  // Commits `file` = `content` on top of `parent` (or as a first commit) and points `branch` at it.
  std::string commit(const std::string& branch, const std::string& parent, const std::string& file,
                     const std::string& content) {
    // Dropping the index makes each commit start from the parent's tree or from nothing; otherwise
    // files from the previous commit would leak in.
    fs::remove(bare / "prueba-index");
    // Loads the parent's tree so the new commit keeps its files and changes only file.
    if (!parent.empty()) git({"read-tree", parent});
    const std::string blob = git({"hash-object", "-w", "--stdin"}, content).out;
    git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + file});
    const std::string tree = git({"write-tree"}).out;
    std::vector<std::string> args = {"commit-tree", tree, "-m", "cambio en " + file};
    if (!parent.empty()) args.insert(args.end(), {"-p", parent});
    const std::string sha = git(args).out;
    git({"update-ref", "refs/heads/" + branch, sha});
    return sha;
  }

  std::int64_t open_pull(const std::string& head) {
    testing::FakePull p;
    p.title = "Capítulo nuevo";
    p.author = "ana";
    p.head = head;
    p.base = "main";
    return rest.add_pull("equipo", "informe", p);
  }

  // A failed read is recorded as a test failure, but a default PullRequest is returned so the test
  // can continue.
  PullRequest read_pull(std::int64_t number) {
    auto pull = gitea_get_pull(client, "equipo", "informe", number);
    EXPECT_TRUE(pull) << pull.error();
    return pull.value_or(PullRequest{});
  }

  testing::FakeGitea server;
  testing::FakeGiteaRest rest;
  fs::path bare;
  std::string main_sha;
  GiteaClient client;
};

TEST_F(MergeTest, MergesWithTheDefaultStyleAndDeletesTheBranch) {
  rest.set_repo_fields("equipo", "informe", {{"default_merge_style", "squash"}, {"allow_squash_merge", true}});
  const std::string head_sha = commit("cambios", main_sha, "capitulo.txt", "nuevo\n");
  const auto pull = read_pull(open_pull("cambios"));
  // The head SHA read from the server must match the commit, because the merge request pins it.
  ASSERT_EQ(pull.headSha, head_sha);

  const auto answer = gitea_merge_pull(client, "equipo", "informe", pull);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->merged);
  EXPECT_EQ(answer->message, kMergedMessage);
  EXPECT_EQ(answer->style, "squash");
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->server_message, "");
  EXPECT_EQ(merge_outcome(*answer), git::ok_outcome(std::string(kMergedMessage)));

  const auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/api/v1/repos/equipo/informe/pulls/" + std::to_string(pull.number) + "/merge");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // The body names the chosen style as "Do", asks for the branch to be deleted and pins the
  // reviewed head commit.
  EXPECT_EQ(Json::parse(sent.body),
            (Json{{"Do", "squash"}, {"delete_branch_after_merge", true}, {"head_commit_id", head_sha}}));

  // The server's history has the change on main, as one new commit, and no work branch.
  EXPECT_EQ(git({"show", "main:capitulo.txt"}).out, "nuevo");
  // A squash leaves a single new commit whose parent is the old main.
  EXPECT_EQ(git({"rev-parse", "main^"}).out, main_sha);
  // Run directly rather than through git(), which expects exit code 0; a nonzero code means the
  // work branch is gone.
  EXPECT_NE(testing::run_process({"git", "-C", bare.string(), "rev-parse", "--verify", "--quiet", "refs/heads/cambios"}).code, 0);
  const auto after = read_pull(pull.number);
  EXPECT_TRUE(after.merged);
  EXPECT_EQ(after.state, "closed");
}

TEST_F(MergeTest, RefusalsTheUserCanActOnAreAnswersNotFailures) {
  commit("cambios", main_sha, "capitulo.txt", "nuevo\n");
  const auto number = open_pull("cambios");
  // Requires one approval while none exists, so the fake refuses with 405.
  rest.protect_branch("equipo", "informe", "main", 1);
  const auto missing_approval = gitea_merge_pull(client, "equipo", "informe", read_pull(number));
  ASSERT_TRUE(missing_approval) << missing_approval.error();
  EXPECT_FALSE(missing_approval->merged);
  // The server's reason is appended in parentheses to the fixed sentence.
  EXPECT_EQ(missing_approval->message,
            "Todavía no se puede integrar: faltan aprobaciones o comprobaciones "
            "(not allowed to merge [reason: Does not have enough approvals]).");
  EXPECT_EQ(missing_approval->status, 405);
  EXPECT_EQ(missing_approval->server_message, "not allowed to merge [reason: Does not have enough approvals]");

  // A 405 without a message (the real server's answer for an already merged request).
  server.on("POST", R"(/repos/equipo/informe/pulls/\d+/merge)", [](const ApiRequest&, httplib::Response& res) {
    res.status = 405;
  });
  const auto bare_405 = gitea_merge_pull(client, "equipo", "informe", read_pull(number));
  ASSERT_TRUE(bare_405);
  EXPECT_FALSE(bare_405->merged);
  EXPECT_EQ(bare_405->message, "Todavía no se puede integrar: faltan aprobaciones o comprobaciones.");
  EXPECT_EQ(bare_405->status, 405);
  EXPECT_EQ(bare_405->server_message, "");

  // The server's text is kept whole for the caller; the sentence keeps only its start.
  const std::string long_text(kServerTextLimit + 50, 'x');
  server.on("POST", R"(/repos/equipo/informe/pulls/\d+/merge)",
            [&long_text](const ApiRequest& req, httplib::Response& res) {
              testing::reply_error(req, res, 405, long_text);
            });
  const auto long_405 = gitea_merge_pull(client, "equipo", "informe", read_pull(number));
  ASSERT_TRUE(long_405) << long_405.error();
  EXPECT_EQ(long_405->server_message, long_text);
  EXPECT_EQ(long_405->message, "Todavía no se puede integrar: faltan aprobaciones o comprobaciones (" +
                                   long_text.substr(0, kServerTextLimit) + ").");
}

TEST_F(MergeTest, ConflictsAndCommitsPushedAfterReadingGiveTheConflictSentence) {
  commit("cambios", main_sha, "informe.txt", "dos\n");
  // Both branches change the same line of the same file from the same parent, so the merge
  // conflicts and the server answers 409.
  commit("main", main_sha, "informe.txt", "tres\n");
  const auto conflict = gitea_merge_pull(client, "equipo", "informe", read_pull(open_pull("cambios")));
  ASSERT_TRUE(conflict) << conflict.error();
  EXPECT_FALSE(conflict->merged);
  EXPECT_EQ(conflict->message, kMergeConflict);
  EXPECT_EQ(conflict->status, 409);
  EXPECT_EQ(merge_outcome(*conflict), git::failed_outcome(std::string(kMergeConflict)));
  // The server does not name the conflicting files, so the outcome lists none.
  EXPECT_TRUE(merge_outcome(*conflict).conflicts.empty());

  // The pull request was read (and reviewed) before one more commit arrived:
  // that commit must not be merged unseen.
  const std::string first = commit("otra", git({"rev-parse", "main"}).out, "anexo.txt", "a\n");
  const auto pull = read_pull(open_pull("otra"));
  // The branch moves after the pull was read; the merge still sends the old head_commit_id, and
  // the server refuses it with a conflict.
  commit("otra", first, "anexo.txt", "b, sin revisar\n");
  const auto moved = gitea_merge_pull(client, "equipo", "informe", pull);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(moved->merged);
  EXPECT_EQ(moved->message, kMergeConflict);
  // The file is absent from main, so nothing from the branch was merged.
  EXPECT_NE(testing::run_process({"git", "-C", bare.string(), "cat-file", "-e", "main:anexo.txt"}).code, 0);
}

TEST_F(MergeTest, ForbiddenStylesStillSendMergeAndOtherStatusesFail) {
  // With every style forbidden, choose_merge_style falls back to merge; the request is still sent
  // and the server refuses it with 405.
  rest.set_repo_fields("equipo", "informe",
                       {{"allow_merge_commits", false}, {"allow_squash_merge", false}, {"allow_rebase", false},
                        {"allow_rebase_explicit", false}, {"allow_fast_forward_only_merge", false}});
  commit("cambios", main_sha, "capitulo.txt", "nuevo\n");
  const auto pull = read_pull(open_pull("cambios"));
  const auto refused = gitea_merge_pull(client, "equipo", "informe", pull);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->merged);
  EXPECT_EQ(refused->style, "merge");
  EXPECT_EQ(Json::parse(server.requests().back().body)["Do"], "merge");
  EXPECT_EQ(refused->message,
            "Todavía no se puede integrar: faltan aprobaciones o comprobaciones "
            "(merge is not allowed an allowed merge style for this repository).");

  // A one-time 500 on merge paths is not a refusal the user can act on, so it becomes an error.
  server.fail_next(500, "fallo interno", ".*/merge");
  const auto failed = gitea_merge_pull(client, "equipo", "informe", pull);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "El servidor respondió 500: fallo interno");

  // An unknown repository gives 404, returned as kNotFound.
  const auto unknown = gitea_merge_pull(client, "equipo", "no-existe", pull);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotFound);
}

}  // namespace
}  // namespace quenvar::gitea
