// Answers of the Gitea server: the body of an unsuccessful status turned into
// the user's message (gitea::check_response_status), and every reader of a
// JSON answer (fields, users, review requests, pull requests, reviews and
// their verdicts, branch protection, runs, a dispatch's run details, jobs,
// tags and the version proposal, the merge style). Whatever the server
// sends, the readers never fail, the message is valid UTF-8 of bounded
// length, and what the programs write back out as JSON is valid UTF-8 that
// reads again.

#include <algorithm>
#include <vector>

#include "fuzz_check.hpp"
#include "gitea/client.hpp"
#include "gitea/merge.hpp"
#include "gitea/pulls.hpp"
#include "gitea/reviews.hpp"
#include "gitea/runs.hpp"
#include "gitea/tags.hpp"
#include "platform/http.hpp"
#include "platform/json_text.hpp"

using namespace quenvar;
using gitea::Json;

namespace {

void check_written(const nlohmann::ordered_json& value) {
  const std::string text = platform::json_text(value);
  FUZZ_CHECK(fuzz::valid_utf8(text));
  FUZZ_CHECK(!Json::parse(text, nullptr, false).is_discarded());
}

void check_text(const std::string& text) { FUZZ_CHECK(fuzz::valid_utf8(text)); }

void read_one(const Json& value) {
  const gitea::ReviewRequest request = gitea::parse_review_request(value);
  check_written(gitea::review_request_json(request));

  const gitea::PullRequest pull = gitea::parse_pull_request(value);
  for (const auto* text : {&pull.title, &pull.body, &pull.head, &pull.base, &pull.state, &pull.url}) check_text(*text);
  (void)gitea::parse_branch_protection(value);

  check_written(gitea::run_json(gitea::parse_run(value)));
  if (const auto run = gitea::parse_run_details(value)) FUZZ_CHECK(*run > 0);
  const gitea::JobInfo job = gitea::parse_job(value);
  check_written(gitea::job_json(job));

  const std::string style = gitea::choose_merge_style(value);
  const bool known = std::any_of(gitea::kMergeStyles.begin(), gitea::kMergeStyles.end(),
                                 [&](const auto& s) { return s.name == style; });
  FUZZ_CHECK(known);
  FUZZ_CHECK(style == "merge" || gitea::merge_style_allowed(value, style));

  (void)gitea::json_int_field(value, "id");
  (void)gitea::json_bool_field(value, "merged");
  check_text(gitea::json_user(value).login);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::bytes(data, size);

  // An unsuccessful status whose body is the server's text or a JSON error.
  platform::HttpResponse response;
  response.status = 500;
  response.body = std::string(body);
  const auto refused = gitea::check_response_status(response);
  FUZZ_CHECK(!refused);
  FUZZ_CHECK(fuzz::valid_utf8(refused.error()));
  FUZZ_CHECK(refused.error().starts_with("El servidor respondió 500: "));
  FUZZ_CHECK(refused.error().size() <= 64 + 4 * gitea::kServerTextLimit);

  const Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return 0;
  read_one(value);

  std::vector<gitea::ReviewEntry> reviews;
  std::vector<std::string> tags;
  if (value.is_array()) {
    for (const auto& element : value) {
      if (reviews.size() >= 64) break;
      read_one(element);
      reviews.push_back(gitea::parse_review_entry(element));
      if (const std::string name = gitea::json_str_field(element, "name"); !name.empty()) tags.push_back(name);
    }
  }

  const gitea::ReviewVerdicts verdicts = gitea::count_review_verdicts(reviews, "autora");
  FUZZ_CHECK(verdicts.approvals <= reviews.size());

  gitea::sort_version_tags(tags);
  for (std::size_t i = 0; i + 1 < tags.size(); ++i) FUZZ_CHECK(!gitea::version_greater(tags[i + 1], tags[i]));
  for (const auto& tag : tags) FUZZ_CHECK(!gitea::version_greater(tag, tag));
  check_written(gitea::version_proposal_json(gitea::version_proposal(tags)));
  return 0;
}
