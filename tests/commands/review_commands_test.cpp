// Reviews from the page, through the dispatcher: asking for one, giving a
// verdict, reading one, merging, and the review requests that await the user,
// against the fake Gitea with real git over HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_world.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "project_command_checks.hpp"
#include "review_checks.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using quenvar::testing::FakeReview;

// Reply message of a successful merge, expected from `request_review`, `merge_review` and
// `merge_request` alike.
constexpr const char* kMerged = "Cambios integrados en la versión principal.";
// The user object as the page receives it, login and full name; it is expected both in the
// reviewer list and as a pull's author.
constexpr const char* kLuis = R"({"login":"luis","fullName":"Luis Gómez"})";

// ---------------------------------------------------------------------------
// Request, approval by another user, merge: once per merge style.

struct StyleCase {
  // Names the instance through the generator lambda of the instantiation.
  const char* name;
  const char* repo_fields;  // members put over the repository object
  const char* style;        // the style the server is asked to merge with
};

// Each instance builds a fresh `AppWorld`, so the fake server, the repository and the caches start
// over for every merge style.
class ReviewRoad : public ::testing::TestWithParam<StyleCase> {
 protected:
  AppWorld world;
};

TEST_P(ReviewRoad, RequestedApprovedAndMergedBackToTheMainVersion) {
  // The case's fields are laid over the repository object; they decide which style the server is
  // later asked to merge with.
  world.rest.set_repo_fields("ana", "informe", json::parse(GetParam().repo_fields));
  // `main` needs one approval, so the request cannot merge at once and stays open until luis
  // approves.
  world.rest.protect_branch("ana", "informe", "main", 1);
  world.extra.set_assignees("ana", "informe", {"ana", "luis"});
  publish_work_branch(world, "propuesta");

  // The dialog offers everyone but ana herself.
  EXPECT_EQ(world.call_ok("review_options", {{"id", "ana/informe"}}),
            json::parse(std::string(R"({"required":1,"reviewers":[)") + kLuis + "]}"));

  // The title's surrounding spaces are trimmed in the pull that is created, which is checked next
  // as "Capítulo 2".
  const json asked = world.call_ok("request_review", {{"id", "ana/informe"},
                                                      {"title", "  Capítulo 2  "},
                                                      {"description", "Léelo entero"},
                                                      {"reviewers", {"luis"}}});
  EXPECT_EQ(asked, outcome(true, std::string(kReviewRequestSent)));
  const auto pull = world.rest.pull("ana", "informe", 1);
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->title, "Capítulo 2");
  EXPECT_EQ(pull->body, "Léelo entero");
  EXPECT_EQ(pull->head, "propuesta");
  EXPECT_EQ(pull->base, "main");
  EXPECT_EQ(pull->requested, std::vector<std::string>{"luis"});
  // Right after the request, the cached review summary for ana/informe is already filled: open, no
  // approvals, one required, luis as reviewer.
  const auto review = cached_review(world);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->state, "open");
  EXPECT_EQ(review->approvals, 0u);
  EXPECT_EQ(review->required, 1u);
  EXPECT_EQ(review->reviewers, (std::vector<gitea::User>{{"luis", "Luis Gómez"}}));
  // One `revision_solicitada` event is queued, with the trimmed title as `mensaje`, the branch as
  // `versionTrabajo` and the reviewers' logins inside `detalle`.
  const auto requested = world.harness->queued_events_of("revision_solicitada");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0]["mensaje"], "Capítulo 2");
  EXPECT_EQ(requested[0]["versionTrabajo"], "propuesta");
  EXPECT_EQ(requested[0]["detalle"], json::parse(R"({"revisores":["luis"]})"));

  // The approval is added straight on the fake server with no refresh in between, and
  // `merge_review` still succeeds.
  world.rest.add_review("ana", "informe", 1, verdict("luis", "APPROVED", "Bien"));
  // Clearing the host makes `lists_sent` count only what `merge_review` sends.
  world.host().clear();
  EXPECT_EQ(world.call_ok("merge_review", {{"id", "ana/informe"}}), outcome(true, kMerged));

  EXPECT_TRUE(world.rest.pull("ana", "informe", 1)->merged);
  // The style sent matches the case: the repository's default when allowed; in first_allowed,
  // where the default rebase and merge commits are both disallowed, squash.
  EXPECT_EQ(world.rest.pull("ana", "informe", 1)->merge_style, GetParam().style);
  EXPECT_EQ(world.fixture.server_file("main", "capitulo.txt"), "Texto de propuesta\n");
  // The folder is back on the main version, up to date, without the work branch.
  EXPECT_EQ(project_branch(world), "main");
  EXPECT_FALSE(local_branch_exists(world, "propuesta"));
  EXPECT_EQ(world.fixture.project_head(), world.fixture.server_head("main"));
  // After the merge the cached review is gone and the cached status reports the default branch.
  EXPECT_FALSE(cached_review(world));
  EXPECT_TRUE(cached_project_status(world.app(), "ana/informe")->on_default);
  EXPECT_GE(lists_sent(world), 1u);
  const auto merged = world.harness->queued_events_of("revision_integrada");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["ok"], true);
  EXPECT_EQ(merged[0]["versionTrabajo"], "propuesta");
}

// The empty object keeps the server's default and gives a plain merge; each other case names a
// default style, and the last also disallows two styles.
INSTANTIATE_TEST_SUITE_P(
    MergeStyles, ReviewRoad,
    ::testing::Values(StyleCase{"merge", "{}", "merge"},
                      StyleCase{"squash", R"({"default_merge_style":"squash"})", "squash"},
                      StyleCase{"rebase", R"({"default_merge_style":"rebase"})", "rebase"},
                      StyleCase{"rebase_merge", R"({"default_merge_style":"rebase-merge"})", "rebase-merge"},
                      StyleCase{"fast_forward", R"({"default_merge_style":"fast-forward-only"})", "fast-forward-only"},
                      StyleCase{"first_allowed",
                                R"({"default_merge_style":"rebase","allow_rebase":false,"allow_merge_commits":false})",
                                "squash"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class ReviewCommands : public ::testing::Test {
 protected:
  AppWorld world;
};

// With `main` unprotected, `review_options` reports zero required approvals, and `request_review`
// creates the pull and merges it in the same call.
TEST_F(ReviewCommands, WithoutRequiredApprovalTheRequestMergesAtOnce) {
  world.extra.set_assignees("ana", "informe", {"luis"});
  publish_work_branch(world, "propuesta");
  EXPECT_EQ(world.call_ok("review_options", {{"id", "ana/informe"}})["required"], 0);

  // Empty title, description and reviewer list are accepted when no approval is required.
  const json reply = world.call_ok(
      "request_review", {{"id", "ana/informe"}, {"title", ""}, {"description", ""}, {"reviewers", json::array()}});

  EXPECT_EQ(reply, outcome(true, kMerged));
  const auto pull = world.rest.pull("ana", "informe", 1);
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->title, "propuesta");  // a blank title becomes the branch's name
  EXPECT_TRUE(pull->merged);
  // No reviewers are asked for, so no POST reaches the requested_reviewers endpoint.
  EXPECT_EQ(requests_to(world, "POST", "/requested_reviewers"), 0u);
  EXPECT_EQ(project_branch(world), "main");
  EXPECT_FALSE(local_branch_exists(world, "propuesta"));
  EXPECT_FALSE(cached_review(world));
  const auto events = world.harness->queued_events_of("revision_solicitada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  // The immediate merge is reported only through the single `revision_solicitada` event, with ok
  // true; no `revision_integrada` event is queued.
  EXPECT_TRUE(world.harness->queued_events_of("revision_integrada").empty());
}

// Each refusal is reached by putting the project in a state that passes the checks before it:
// still on main, then a pushed branch with no commits, then an unsaved file, then too few
// reviewers.
TEST_F(ReviewCommands, RequestIsRefusedUntilTheBranchIsReady) {
  // With two approvals required, the reviewer-count message asks for 2.
  world.rest.protect_branch("ana", "informe", "main", 2);
  const auto request = [&](std::vector<std::string> reviewers) {
    return world.call_error("request_review",
                            {{"id", "ana/informe"}, {"title", "T"}, {"description", ""}, {"reviewers", reviewers}});
  };
  world.refresh_status();
  // On main the request is refused whatever reviewers are given.
  EXPECT_EQ(request({"luis", "marta"}), kRequestFromWorkVersion);

  // A branch pushed without commits of its own has no changes against main.
  world.fixture.in_project({"switch", "--quiet", "-c", "vacia"});
  world.fixture.in_project({"push", "--quiet", "-u", "origin", "vacia"});
  world.refresh_status();
  EXPECT_EQ(request({"luis", "marta"}), kNoChangesToReview);

  // `refresh_status` lets the cached status see the unsaved file before the request.
  world.fixture.write_project("borrador.txt", "sin guardar\n");
  world.refresh_status();
  EXPECT_EQ(request({"luis", "marta"}), kSaveBeforeRequest);

  // Committing and pushing clears the unsaved-file refusal, leaving only the reviewer count.
  world.fixture.project_commit("Borrador");
  world.fixture.in_project({"push", "--quiet"});
  world.refresh_status();
  EXPECT_EQ(request({"luis"}), "Elige al menos 2 revisores.");
  // With one approval required, an empty list gets the one-reviewer message instead of the counted
  // one.
  world.rest.protect_branch("ana", "informe", "main", 1);
  EXPECT_EQ(request({}), kChooseOneReviewer);

  // None of the five refusals reaches pull creation on the server, yet each queues a
  // `revision_solicitada` event with ok false.
  EXPECT_EQ(requests_to(world, "POST", "/pulls"), 0u);
  const auto events = world.harness->queued_events_of("revision_solicitada");
  ASSERT_EQ(events.size(), 5u);
  for (const auto& event : events) EXPECT_EQ(event["ok"], false);
  EXPECT_EQ(events.back()["error"], kChooseOneReviewer);
}

TEST_F(ReviewCommands, ReviewDetailShowsTheRequestItsVerdictsAndItsDiff) {
  world.rest.protect_branch("ana", "informe", "main", 1);
  // Luis's pull asks ana; each added review uses its state as its body too.
  const auto number = luis_asks_ana(world, "luis-tabla", "Tabla de costes");
  for (const auto& [login, state] : std::vector<std::pair<std::string, std::string>>{
           {"marta", "COMMENT"}, {"marta", "PENDING"}, {"pedro", "REQUEST_REVIEW"}, {"pedro", "APPROVED"}}) {
    world.rest.add_review("ana", "informe", number, verdict(login, state, state));
  }

  // `call` rather than `call_ok` keeps the raw reply text, so key order can be checked as sent.
  const auto raw = world.call("review_detail", {{"owner", "ana"}, {"repo", "informe"}, {"number", number}});
  // The outer check is that a reply came back, the inner that it succeeded; otherwise the error is
  // printed.
  ASSERT_TRUE(raw && *raw) << (raw && !*raw ? raw->error() : "");
  const json detail = json::parse(**raw);
  EXPECT_EQ(detail["pull"]["title"], "Tabla de costes");
  EXPECT_EQ(detail["pull"]["author"], json::parse(kLuis));
  EXPECT_EQ(detail["pull"]["head"], "luis-tabla");
  EXPECT_EQ(detail["pull"]["state"], "open");
  EXPECT_EQ(detail["pull"]["requested"][0]["login"], "ana");
  // Only marta's COMMENT and pedro's APPROVED remain; with one approval against one required,
  // `canMerge` is true, and `isAuthor` is false because luis opened the pull.
  ASSERT_EQ(detail["reviews"].size(), 2u);  // neither the pending review nor the request shows
  EXPECT_EQ(detail["reviews"][0]["state"], "COMMENT");
  EXPECT_EQ(detail["reviews"][1]["user"]["login"], "pedro");
  EXPECT_EQ(detail["approvals"], 1);
  EXPECT_EQ(detail["required"], 1);
  EXPECT_EQ(detail["changesRequested"], false);
  EXPECT_EQ(detail["canMerge"], true);
  EXPECT_EQ(detail["isAuthor"], false);
  EXPECT_NE(detail["diff"].get<std::string>().find("+Aporte de Luis"), std::string::npos);
  EXPECT_EQ(detail["diffTruncated"], false);
  // The keys reach the page in their fixed order.
  const std::string& text = **raw;
  EXPECT_TRUE(text.starts_with(R"({"pull":{"number":1,"title":"Tabla de costes","body":)")) << text.substr(0, 80);
  EXPECT_LT(text.find(R"("isAuthor")"), text.find(R"("diff")"));
  EXPECT_TRUE(text.ends_with(R"("diffTruncated":false})"));

  // Names from the page cannot point the request anywhere else on the server.
  EXPECT_EQ(world.call_error("review_detail", {{"owner", ".."}, {"repo", "informe"}, {"number", number}}),
            gitea::kNotFound);
}

// For each case the fake server's diff is replaced and `review_detail` must show it cut at
// `kDiffLimit` bytes.
TEST_F(ReviewCommands, TheDiffIsCutOnACharacterBoundaryPastTheLimit) {
  const auto number = luis_asks_ana(world, "luis-largo", "Texto largo");
  struct Case {
    std::string diff;
    std::string shown;
    bool truncated;
  };
  // `fill` is one byte short of the limit, so one more byte lands exactly on it and a second one
  // goes past.
  const std::string fill(kDiffLimit - 1, 'a');
  // The last case adds a long tail, so the cut is the same however far past the limit the text
  // goes.
  const std::vector<Case> cases = {
      {fill + "b", fill + "b", false},                // exactly the limit
      {fill + "bc", fill + "b", true},                // one byte more
      {fill + "\xC3\xA9" "fin", fill, true},          // "é" straddles the limit: dropped whole
      {fill + "b" + std::string(100000, 'x'), fill + "b", true},
  };
  for (const auto& c : cases) {
    world.extra.set_pull_diff("ana", "informe", number, c.diff);
    const json detail = world.call_ok("review_detail", {{"owner", "ana"}, {"repo", "informe"}, {"number", number}});
    // Sizes are compared first so that a mismatch reports two lengths.
    EXPECT_EQ(detail["diff"].get<std::string>().size(), c.shown.size());
    // `EXPECT_TRUE` on `==` keeps a failure from printing both long strings.
    EXPECT_TRUE(detail["diff"] == c.shown);
    EXPECT_EQ(detail["diffTruncated"], c.truncated);
  }
}

// `cut_diff` keeps at most `limit` bytes and backs off to the start of a multibyte UTF-8 character
// that does not fit whole: "ab€" is five bytes, byte four falls inside "€", so "ab" is kept;
// truncated is set only when something was dropped.
TEST(CutDiff, KeepsWholeCharactersWithinTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"abcd", 4, "abcd", false},
      {"abcde", 4, "abcd", true},
      {"ab\xE2\x82\xAC", 4, "ab", true},    // "€" (3 bytes) from byte 2 to 4
      {"abc\xE2\x82\xAC", 4, "abc", true},  // "€" starting right at the last kept byte
      {"", 0, "", false},
  };
  for (const auto& c : cases) {
    // Each case reports its input text when it fails.
    const CutText cut = cut_diff(c.text, c.limit);
    EXPECT_EQ(cut.text, c.kept) << c.text;
    EXPECT_EQ(cut.truncated, c.truncated) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Verdicts on a colleague's request.

struct VerdictCase {
  const char* name;
  // -1 leaves `main` unprotected.
  int required;                          // approvals the main version needs; -1: unprotected
  // These are posted on the server before ana gives her approval.
  std::vector<FakeReview> earlier;       // verdicts already given by others
  // The reply message expected after ana approves.
  std::string message;
  // Whether the pull is merged after ana's approval.
  bool merged;
};

// A fresh `AppWorld` per case keeps one case's pull and reviews from reaching another.
class Verdicts : public ::testing::TestWithParam<VerdictCase> {
 protected:
  AppWorld world;
};

TEST_P(Verdicts, AnApprovalMergesOnlyWhenNothingIsMissing) {
  const VerdictCase& c = GetParam();
  world.extra.track_repo("ana", "informe");
  if (c.required >= 0) world.rest.protect_branch("ana", "informe", "main", c.required);
  const auto number = luis_asks_ana(world, "luis-cambios", "Cambios de Luis");
  for (const auto& review : c.earlier) world.rest.add_review("ana", "informe", number, review);
  world.refresh_status();

  // Ana approves with an empty comment, which is accepted when approving, unlike when asking for
  // changes.
  const json reply = world.call_ok(
      "submit_review",
      {{"owner", "ana"}, {"repo", "informe"}, {"number", number}, {"approve", true}, {"comment", ""}});

  EXPECT_EQ(reply, outcome(true, c.message));
  EXPECT_EQ(world.rest.pull("ana", "informe", number)->merged, c.merged);
  const auto posted = world.rest.reviews("ana", "informe", number);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().login, "ana");
  EXPECT_EQ(posted.back().state, "APPROVED");
  EXPECT_EQ(posted.back().body, "");
  // The folder, on the main version, is not touched by a merge of another branch.
  EXPECT_EQ(project_branch(world), "main");
  // The event names the project and carries the pull number in `detalle`; `versionTrabajo` is
  // absent or empty.
  const auto events = world.harness->queued_events_of("revision_aprobada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(events[0]["detalle"], json::parse(R"({"numero":1})"));
  EXPECT_FALSE(events[0].contains("versionTrabajo") && events[0]["versionTrabajo"] != "");
  // The approval took the request off ana's list.
  EXPECT_EQ(world.host().events_named(std::string(kReviewsChanged)).back().payload, "0");
}

// With one approval required and none given, ana's is the last missing; with two required ana's
// alone leaves it waiting; marta's REQUEST_CHANGES keeps it waiting even when one approval
// suffices; with marta's approval already in, ana's is the second of two and merges.
INSTANTIATE_TEST_SUITE_P(
    Approvals, Verdicts,
    ::testing::Values(
        VerdictCase{"last_missing_approval", 1, {}, std::string(kApprovedAndMerged), true},
        VerdictCase{"unprotected", -1, {}, std::string(kApprovedAndMerged), true},
        VerdictCase{"one_more_needed", 2, {}, std::string(kApprovedWaiting), false},
        VerdictCase{"others_ask_for_changes",
                    1,
                    {verdict("marta", "REQUEST_CHANGES", "No")},
                    std::string(kApprovedWaiting),
                    false},
        VerdictCase{"second_of_two", 2, {verdict("marta", "APPROVED")},
                    std::string(kApprovedAndMerged), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReviewCommands, AskingForChangesNeedsAnExplanation) {
  const auto number = luis_asks_ana(world, "luis-cambios", "Cambios de Luis");
  const json args = {{"owner", "ana"}, {"repo", "informe"}, {"number", number}, {"approve", false}};

  // A comment of only spaces is treated as blank: refused, and nothing reaches the server's
  // reviews endpoint.
  json blank = args;
  blank["comment"] = "   ";
  EXPECT_EQ(world.call_error("submit_review", blank), kExplainChanges);
  EXPECT_TRUE(world.rest.reviews("ana", "informe", number).empty());
  EXPECT_EQ(requests_to(world, "POST", "/reviews"), 0u);

  // The comment is trimmed both in the posted review and in the event's `mensaje`.
  json explained = args;
  explained["comment"] = "  Falta la tabla  ";
  EXPECT_EQ(world.call_ok("submit_review", explained), outcome(true, std::string(kChangesAsked)));
  const auto posted = world.rest.reviews("ana", "informe", number);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].state, "REQUEST_CHANGES");
  EXPECT_EQ(posted[0].body, "Falta la tabla");
  EXPECT_FALSE(world.rest.pull("ana", "informe", number)->merged);

  // The refusal and the success each queue a `cambios_pedidos` event, in that order.
  const auto events = world.harness->queued_events_of("cambios_pedidos");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["error"], kExplainChanges);
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["mensaje"], "Falta la tabla");
}

TEST_F(ReviewCommands, MergeRequestPassesTheServersRefusalAndFindsTheProjectInAnyCase) {
  world.rest.protect_branch("ana", "informe", "main", 2);
  const auto number = luis_asks_ana(world, "luis-cambios", "Cambios de Luis");
  // Owner and repo in another letter case still find the project, and the queued event keeps the
  // case as given.
  const json args = {{"owner", "ANA"}, {"repo", "Informe"}, {"number", number}};

  // With two approvals required and none given the server refuses; the command replies ok false
  // with the server's text appended, rather than returning an error.
  EXPECT_EQ(world.call_ok("merge_request", args),
            outcome(false, "Todavía no se puede integrar: faltan aprobaciones o comprobaciones "
                           "(not allowed to merge [reason: Does not have enough approvals])."));
  // Two approvals meet the requirement; the next `merge_request` succeeds and sends the project
  // list once.
  for (const char* login : {"marta", "pedro"}) {
    world.rest.add_review("ana", "informe", number, verdict(login, "APPROVED"));
  }
  world.host().clear();
  EXPECT_EQ(world.call_ok("merge_request", args), outcome(true, kMerged));
  EXPECT_TRUE(world.rest.pull("ana", "informe", number)->merged);
  EXPECT_EQ(lists_sent(world), 1u);

  // Both attempts queue `revision_integrada`, the failed one first.
  const auto events = world.harness->queued_events_of("revision_integrada");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["proyecto"], "ANA/Informe");
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["detalle"], json::parse(R"({"numero":1})"));
}

// A project still on main, and a branch whose only pull is closed, both get `kNoOpenRequest`
// without any merge being posted; each refusal still queues an event.
TEST_F(ReviewCommands, MergeReviewNeedsAnOpenRequestOfTheBranch) {
  world.refresh_status();
  EXPECT_EQ(world.call_error("merge_review", {{"id", "ana/informe"}}), kNoOpenRequest);
  publish_work_branch(world, "propuesta");
  world.rest.add_pull("ana", "informe", pull_of("ana", "propuesta", "Cerrada", "closed"));
  EXPECT_EQ(world.call_error("merge_review", {{"id", "ana/informe"}}), kNoOpenRequest);
  EXPECT_EQ(requests_to(world, "POST", "/merge"), 0u);
  EXPECT_EQ(world.harness->queued_events_of("revision_integrada").size(), 2u);
}

// ---------------------------------------------------------------------------
// Review requests awaiting ana.

TEST_F(ReviewCommands, RequestsAreAnnouncedOnceWhileSignedIn) {
  world.extra.track_repo("ana", "informe");
  // The session's client is passed straight to `watch_review_requests`, the function the full
  // refresh calls.
  const gitea::GiteaClient client = session_client(world);
  // Reads the payload of the last reviews-changed event, the count sent to the page.
  const auto count_sent = [&] { return world.host().events_named(std::string(kReviewsChanged)).back().payload; };
  const auto pending = [&] { return world.app().state().pending_requests.copy().size(); };

  luis_asks_ana(world, "luis-1", "Tabla de costes");
  // First watch: one new request, notified by its title and repository.
  watch_review_requests(world.app(), client, true);
  const std::string title(kNewRequestsTitle);
  ASSERT_EQ(world.host().notifications().size(), 1u);
  EXPECT_EQ(world.host().notifications()[0].title, title);
  EXPECT_EQ(world.host().notifications()[0].body, "«Tabla de costes» en informe");
  EXPECT_EQ(count_sent(), "1");
  EXPECT_EQ(pending(), 1u);

  // Still pending: not news any more, but the count goes to the page again.
  world.host().clear();
  watch_review_requests(world.app(), client, true);
  EXPECT_TRUE(world.host().notifications().empty());
  EXPECT_EQ(count_sent(), "1");

  luis_asks_ana(world, "luis-2", "Anexo");
  luis_asks_ana(world, "luis-3", "Portada");
  // Two new requests at once give one notification with their count, not one each; the count sent
  // is the total of three.
  watch_review_requests(world.app(), client, true);
  ASSERT_EQ(world.host().notifications().size(), 1u);
  EXPECT_EQ(world.host().notifications()[0].body, "Tienes 2 solicitudes esperando tu aprobación.");
  EXPECT_EQ(count_sent(), "3");

  // What the reviews view listed is not announced afterwards.
  luis_asks_ana(world, "luis-4", "Índice");
  world.host().clear();
  // Listing from the reviews view counts as seen, so the fourth request, listed before any watch,
  // is not notified by the next watch; the count sent is still updated to four.
  const json lists = world.call_ok("list_review_requests");
  ASSERT_EQ(lists["pending"].size(), 4u);
  EXPECT_EQ(lists["pending"][0],
            json::parse(R"({"owner":"ana","repo":"informe","number":1,"title":"Tabla de costes","author":)" +
                        std::string(kLuis) + R"(,"updated":"2024-05-06T10:00:00Z"})"));
  EXPECT_EQ(lists["mine"], json::array());
  EXPECT_EQ(count_sent(), "4");
  EXPECT_EQ(pending(), 4u);
  watch_review_requests(world.app(), client, true);
  EXPECT_TRUE(world.host().notifications().empty());

  // Signing out forgets what was announced: after it, all of them are news again.
  EXPECT_EQ(world.call_ok("logout"), json(nullptr));
  // Logout empties `pending_requests`, and listing is then refused as signed out.
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(world.call_error("list_review_requests"), "No has iniciado sesión.");
  // The client built before logout still reaches the server, and all four requests come back as
  // news in one counted notification.
  watch_review_requests(world.app(), client, true);
  ASSERT_EQ(world.host().notifications().size(), 1u);
  EXPECT_EQ(world.host().notifications()[0].title, title);
  EXPECT_EQ(world.host().notifications()[0].body, "Tienes 4 solicitudes esperando tu aprobación.");
}

}  // namespace
}  // namespace quenvar::commands::testing
