/*
 * Tests for version tags: parse_version_numbers reads the numbers in a tag, version_greater and
 * sort_version_tags order tags newest first, version_proposal suggests the next patch, minor and
 * major tags from a sorted list, and gitea_list_tags fetches and sorts a repository's tags from a
 * fake Gitea server. The server tests create a bare repository on the fake and add tags to it with
 * git.
 */
#include "gitea/tags.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Version numbers, their order and the proposal.

TEST(VersionNumbers, ReadAtEveryNonDigit) {
  // Each run of ASCII digits is one number with leading zeros dropped; everything else, even "..",
  // only separates. A number above 18446744073709551615 reads as 0 instead of failing the tag.
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {"v1.10.2", {1, 10, 2}},
      {"release-2024", {2024}},
      {"beta", {}},
      {"", {}},
      {"Vv3", {3}},
      {"v1..2", {1, 2}},
      {"2024.01", {2024, 1}},
      {"v01.02-rc3", {1, 2, 3}},
      {"v99999999999999999999.1", {0, 1}},  // too large for 64 bits
      {"v18446744073709551615", {18446744073709551615ull}},
      {"v18446744073709551616", {0}},
      {"1٣2", {1, 2}},  // only ASCII digits count
  };
  for (const auto& [tag, numbers] : cases) EXPECT_EQ(parse_version_numbers(tag), numbers) << tag;
}

TEST(VersionNumbers, NewestFirstThenTagsWithoutNumbers) {
  std::vector<std::string> tags = {"beta", "v1.2", "v1.10.0", "v1.2.0", "V1.2.0", "v2", "final", "v1.9.9"};
  sort_version_tags(tags);
  // A list that begins a longer one is older; equal numbers by descending bytes ("v" > "V").
  EXPECT_EQ(tags, (std::vector<std::string>{"v2", "v1.10.0", "v1.9.9", "v1.2.0", "V1.2.0", "v1.2", "final", "beta"}));

  struct Case {
    const char* a;
    const char* b;
    bool a_greater;
  };
  // Number lists compare first, then bytes read unsigned: "V1.2" beats "1.2" because 'V' sorts
  // above '1', and a byte of 0x80 or more beats any ASCII letter.
  const std::vector<Case> cases = {
      {"v1.2", "V1.2", true},    {"V1.2", "1.2", true},     {"v1.2", "v1.2", false},
      {"v1.2.0", "v1.2", true},  {"v1", "beta", true},      {"final", "beta", true},
      {"v1.2", "v1.2-", false},  // same numbers, a name that is a prefix is smaller
      {"v18446744073709551615", "v9", true},  // numbers compare unsigned
      {"v2.0", "v10.0", false},
      {"\xc3\xa9", "z", true},   // bytes compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(version_greater(c.a, c.b), c.a_greater) << c.a << " / " << c.b;
}

TEST(VersionProposalTest, FromTheNewestNumberedTag) {
  struct Case {
    std::vector<std::string> tags;
    std::optional<std::string> latest;
    std::string patch, minor, major;
  };
  // latest is the newest tag that has numbers. Its first three numbers, padded with zeros or with
  // extras dropped, are bumped: "v01.02-rc3" reads as 1, 2, 3 and gives v1.2.4, v1.3.0, v2.0.0.
  // The result starts with "v" when latest starts with "v" or "V" or is absent; otherwise it has
  // no prefix, as "release-7" giving 7.0.1 shows.
  const std::vector<Case> cases = {
      {{}, std::nullopt, "v0.0.1", "v0.1.0", "v1.0.0"},
      {{"v1.2.3"}, "v1.2.3", "v1.2.4", "v1.3.0", "v2.0.0"},
      {{"V2.10"}, "V2.10", "v2.10.1", "v2.11.0", "v3.0.0"},
      {{"1.4.2.7"}, "1.4.2.7", "1.4.3", "1.5.0", "2.0.0"},
      {{"release-7"}, "release-7", "7.0.1", "7.1.0", "8.0.0"},
      {{"v01.02-rc3"}, "v01.02-rc3", "v1.2.4", "v1.3.0", "v2.0.0"},
      {{"v1.4.2", "v1.4.1"}, "v1.4.2", "v1.4.3", "v1.5.0", "v2.0.0"},
      {{"V3"}, "V3", "v3.0.1", "v3.1.0", "v4.0.0"},
      {{"2024.01"}, "2024.01", "2024.1.1", "2024.2.0", "2025.0.0"},
      {{"notas-finales"}, std::nullopt, "v0.0.1", "v0.1.0", "v1.0.0"},
      {{"v0.9", "notas-finales"}, "v0.9", "v0.9.1", "v0.10.0", "v1.0.0"},
      {{"v1.2.3.4"}, "v1.2.3.4", "v1.2.4", "v1.3.0", "v2.0.0"},
      // The top of the 64-bit range is followed by its decimal successor, not by 0.
      {{"v18446744073709551615.0.18446744073709551615"},
       "v18446744073709551615.0.18446744073709551615",
       "v18446744073709551615.0.18446744073709551616",
       "v18446744073709551615.1.0",
       "v18446744073709551616.0.0"},
      {{"v1.18446744073709551615.9"},
       "v1.18446744073709551615.9",
       "v1.18446744073709551615.10",
       "v1.18446744073709551616.0",
       "v2.0.0"},
      {{"v99.99.99"}, "v99.99.99", "v99.99.100", "v99.100.0", "v100.0.0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tags = c.tags;
    sort_version_tags(tags);
    const VersionProposal proposal = version_proposal(tags);
    EXPECT_EQ(proposal, (VersionProposal{c.latest, c.patch, c.minor, c.major}))
        << (c.tags.empty() ? "(ninguna)" : c.tags.front());
  }
}

TEST(VersionProposalTest, JsonKeysInTheirOrder) {
  // With no tags, latest is written as JSON null, not an empty string.
  EXPECT_EQ(version_proposal_json(version_proposal({})).dump(),
            R"({"latest":null,"patch":"v0.0.1","minor":"v0.1.0","major":"v1.0.0"})");
  const std::vector<std::string> tags = {"V2.10"};
  EXPECT_EQ(version_proposal_json(version_proposal(tags)).dump(),
            R"({"latest":"V2.10","patch":"v2.10.1","minor":"v2.11.0","major":"v3.0.0"})");
}

// ---------------------------------------------------------------------------
// The tags of a repository on the server.

class ListTagsTest : public ::testing::Test {
 protected:
  ListTagsTest() : rest(server), extra(server, rest) {
    server.add_user("ana", "tok-ana", "Ana Pérez", "ana@example.org");
    bare = server.create_repo("equipo", "informe", "main");
    client = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 5s}), server.base_url(),
                              std::string("tok-ana"));
  }

  // Runs git inside the bare repository with system and global config shut out and a fixed author
  // and committer, so commit-tree works the same on any machine; trailing newlines are stripped so
  // the output can be passed on as an argument.
  std::string git(std::vector<std::string> args, const std::string& input = "") const {
    std::vector<std::string> argv = {"git", "-C", bare.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcessOptions options;
    options.input = input;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
                   {"GIT_AUTHOR_NAME", "Ana"}, {"GIT_AUTHOR_EMAIL", "ana@example.org"},
                   {"GIT_COMMITTER_NAME", "Ana"}, {"GIT_COMMITTER_EMAIL", "ana@example.org"}};
    auto r = testing::run_process(argv, options);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a helper that returns a value; a
    // failing git call is reported and its output still returned.
    EXPECT_EQ(r.code, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  testing::FakeGitea server;
  testing::FakeGiteaRest rest;
  testing::FakeGiteaRestExtra extra;
  fs::path bare;
  GiteaClient client;
};

TEST_F(ListTagsTest, TheServersTagsNewestFirst) {
  auto none = gitea_list_tags(client, "equipo", "informe");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  // mktree with no input writes the empty tree, and commit-tree makes a commit of it without
  // touching any branch; every tag then points at that commit.
  const std::string commit_id = git({"commit-tree", git({"mktree"}), "-m", "inicio"});
  for (const char* name : {"v1.2.0", "borrador", "v1.10.0", "V1.2.0", "v1.9"}) git({"tag", name, commit_id});

  const auto tags = gitea_list_tags(client, "equipo", "informe");
  ASSERT_TRUE(tags) << tags.error();
  // Sorted like sort_version_tags: v1.10.0 above v1.9 since 10 beats 9, and borrador, with no
  // numbers, last.
  EXPECT_EQ(*tags, (std::vector<std::string>{"v1.10.0", "v1.9", "v1.2.0", "V1.2.0", "borrador"}));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/api/v1/repos/equipo/informe/tags");
  EXPECT_EQ(sent.query, "limit=50");
}

TEST_F(ListTagsTest, OddAnswersAndFailures) {
  nlohmann::json answer =
      nlohmann::json::parse(R"([{"name":"v1"},{"name":""},{"name":7},{"id":"x"},"v9",{"name":"v2"}])");
  // The handler captures answer by reference, so reassigning it changes what the next request
  // receives.
  server.on("GET", "/repos/equipo/informe/tags",
            [&answer](const ApiRequest&, httplib::Response& res) { testing::reply_json(res, 200, answer); });
  auto tags = gitea_list_tags(client, "equipo", "informe");
  ASSERT_TRUE(tags) << tags.error();
  // Items that are not objects, names that are not text and empty names are dropped; the rest are
  // sorted.
  EXPECT_EQ(*tags, (std::vector<std::string>{"v2", "v1"}));  // only non-empty text names

  answer = nlohmann::json::parse(R"({"name":"v1"})");  // an object, not a list
  tags = gitea_list_tags(client, "equipo", "informe");
  ASSERT_TRUE(tags) << tags.error();
  // An object rather than a list is read as no tags, not an error.
  EXPECT_TRUE(tags->empty());

  server.fail_next(500, "se cayó", ".*/tags");
  tags = gitea_list_tags(client, "equipo", "informe");
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error(), "El servidor respondió 500: se cayó");

}

}  // namespace
}  // namespace quenvar::gitea
