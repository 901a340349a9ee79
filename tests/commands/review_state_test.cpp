// The review of the project's work branch as the full refresh keeps it: the
// review cache, the notifications when it changes, and the local clean-up once
// the server has merged it.
#include <gtest/gtest.h>

#include <string>

#include "app_world.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "gitea/merge.hpp"
#include "gitea/pulls.hpp"
#include "review_checks.hpp"

namespace quenvar::commands::testing {
namespace {


// Each test gets a fresh AppWorld, so cached reviews, notifications and recorded server requests
// never carry over from another test.
class ReviewState : public ::testing::Test {
 protected:
  AppWorld world;

  // Runs the same refresh the full refresh uses, against ana's project; with announce false a
  // change is only written to the review cache, as the last step of the first test shows.
  void refresh(bool announce = true) {
    refresh_project_review_state(world.app(), session_client(world), world.project, announce);
  }
  // Opens a request from ana's branch "propuesta" in ana/informe on the fake server and returns
  // the number the server gave it, which the tests then compare with the cached entry.
  std::int64_t ana_pull(const std::string& title, const std::string& state = "open") {
    return world.rest.add_pull("ana", "informe", pull_of("ana", "propuesta", title, state));
  }
  // Notifications pile up on the host until world.host().clear(), so each check sees everything
  // since the last clear; every one must carry the repository name "informe" as its title.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& note : world.host().notifications()) {
      EXPECT_EQ(note.title, "informe");
      out.push_back(note.body);
    }
    return out;
  }
};

TEST_F(ReviewState, ChangesAndApprovalOfTheSameRequestAreAnnouncedFirstSightIsNot) {
  // The 1 given to the protected main branch comes back as review->required == 1 below, and it is
  // why an open request with no approval is not yet ready.
  world.rest.protect_branch("ana", "informe", "main", 1);
  publish_work_branch(world, "propuesta");
  const auto first = ana_pull("Capítulo 2");

  // First sight of the request: it is cached but not announced, even though it is open, mergeable
  // and mergeable by ana.
  refresh();
  EXPECT_TRUE(bodies().empty());
  auto review = cached_review(world);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->number, first);
  EXPECT_EQ(review->state, "open");
  EXPECT_EQ(review->required, 1u);
  EXPECT_TRUE(review->mergeable);
  EXPECT_TRUE(review->canMerge);
  EXPECT_FALSE(review_is_ready(*review));

  world.rest.add_review("ana", "informe", first, verdict("luis", "REQUEST_CHANGES", "No"));
  refresh();
  EXPECT_EQ(bodies(), std::vector<std::string>{"Te han pedido cambios en «Capítulo 2»."});

  world.rest.add_review("ana", "informe", first, verdict("luis", "APPROVED"));
  // Cleared first, so the comparison below holds only the approval message and not the earlier
  // request for changes.
  world.host().clear();
  refresh();
  EXPECT_EQ(bodies(), std::vector<std::string>{"«Capítulo 2» está aprobada y lista para integrar."});
  EXPECT_TRUE(review_is_ready(*cached_review(world)));

  // Nothing changed: nothing to say.
  world.host().clear();
  refresh();
  EXPECT_TRUE(bodies().empty());

  // A new request of the branch, already approved, is stored without a word.
  const auto second = ana_pull("Capítulo 2 bis");
  world.rest.add_review("ana", "informe", second, verdict("luis", "APPROVED"));
  refresh();
  EXPECT_TRUE(bodies().empty());
  EXPECT_EQ(cached_review(world)->number, second);

  // Without notifications (after a command), a change is only stored.
  world.rest.add_review("ana", "informe", second, verdict("marta", "REQUEST_CHANGES"));
  refresh(false);
  EXPECT_TRUE(bodies().empty());
  EXPECT_TRUE(cached_review(world)->changesRequested);
}

TEST_F(ReviewState, OnTheMainVersionTheEntryGoesWithoutAskingTheServer) {
  // Leaves the project on its main version; the seeded entry with number 3 stands in for a review
  // cached while on a work branch.
  world.refresh_status();
  ReviewSummary earlier;
  earlier.number = 3;
  world.app().state().reviews.with([&](auto& reviews) { reviews["ana/informe"] = earlier; });
  // Forgetting earlier requests lets the check below prove the refresh made none at all.
  world.gitea.clear_requests();

  refresh();

  EXPECT_FALSE(cached_review(world));
  EXPECT_TRUE(world.gitea.requests().empty());
}

TEST_F(ReviewState, ServerFailureKeepsTheEntryAndAClosedRequestShowsAsClosed) {
  publish_work_branch(world, "propuesta");
  // A closed request counts no approvals even with an APPROVED verdict on it, as the asserts after
  // the refresh show.
  const auto number = ana_pull("Cerrada", "closed");
  world.rest.add_review("ana", "informe", number, verdict("luis", "APPROVED"));
  refresh();
  const auto stored = cached_review(world);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, "closed");
  EXPECT_EQ(stored->approvals, 0u);
  EXPECT_FALSE(stored->changesRequested);

  // Only the request listing the pulls fails; the entry cached before it must come back unchanged.
  world.gitea.fail_next(500, "caído", ".*/pulls$");
  refresh();
  EXPECT_EQ(cached_review(world), stored);
}

// The request is merged on the server while ana's folder still sits on its branch.
class MergedOnServer : public ReviewState, public ::testing::WithParamInterface<bool> {};

// Runs twice: with a clean folder ana is moved back to main and the local branch deleted; with an
// unsaved file the folder stays on "propuesta" and only the cached state turns to "merged", with
// no notification.
TEST_P(MergedOnServer, TheFolderComesBackOnlyWhenNothingCanBeLost) {
  const bool unsaved_work = GetParam();
  publish_work_branch(world, "propuesta");
  const auto number = ana_pull("Capítulo 2");
  const auto pull = gitea::gitea_get_pull(session_client(world), "ana", "informe", number);
  ASSERT_TRUE(pull);
  const auto merged = gitea::gitea_merge_pull(session_client(world), "ana", "informe", *pull);
  ASSERT_TRUE(merged && merged->merged);
  if (unsaved_work) world.fixture.write_project("capitulo.txt", "Sin guardar\n");
  // Recomputes the status after the optional file write, so the refresh sees whether the folder
  // has unsaved work.
  world.refresh_status();

  refresh();

  if (unsaved_work) {
    EXPECT_EQ(project_branch(world), "propuesta");
    EXPECT_EQ(cached_review(world)->state, "merged");
    EXPECT_TRUE(bodies().empty());
  } else {
    EXPECT_EQ(project_branch(world), "main");
    EXPECT_FALSE(local_branch_exists(world, "propuesta"));
    EXPECT_EQ(world.fixture.project_head(), world.fixture.server_head("main"));
    EXPECT_FALSE(cached_review(world));
    EXPECT_TRUE(cached_project_status(world.app(), "ana/informe")->on_default);
    EXPECT_EQ(bodies(), std::vector<std::string>{"«propuesta» se ha integrado en la versión principal."});
  }
}

// Names the two runs after the parameter: false gives "clean", true gives "with_unsaved_work".
INSTANTIATE_TEST_SUITE_P(Folder, MergedOnServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "with_unsaved_work" : "clean"; });

}  // namespace
}  // namespace quenvar::commands::testing
