#pragma once
// Set-ups shared by the tests of reviews: a work branch of ana's published
// on the server, a colleague's pull request asking ana for a review, and the
// session's client for the functions that the full refresh calls.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_world.hpp"
#include "commands/review_types.hpp"
#include "commands/session.hpp"
#include "git/runner.hpp"

namespace quenvar::commands::testing {

// Ana starts `branch` in the project, saves one file on it, uploads it and
// the status cache learns of it.
inline void publish_work_branch(const AppWorld& world, const std::string& branch,
                                const std::string& file = "capitulo.txt") {
  world.fixture.in_project({"switch", "--quiet", "-c", branch});
  world.fixture.write_project(file, "Texto de " + branch + "\n");
  world.fixture.project_commit("Trabajo en " + branch);
  world.fixture.in_project({"push", "--quiet", "-u", "origin", branch});
  world.refresh_status();
}

// Luis publishes `branch` on the server and opens a pull request into main
// that asks ana (and `others`) for a review; its number.
inline std::int64_t luis_asks_ana(AppWorld& world, const std::string& branch, const std::string& title,
                                  std::vector<std::string> others = {}) {
  world.fixture.in_colleague({"switch", "--quiet", "-c", branch});
  world.fixture.colleague_publish(branch + ".txt", "Aporte de Luis\n", "Aporte en " + branch);
  world.fixture.in_colleague({"switch", "--quiet", "main"});
  quenvar::testing::FakePull pull;
  pull.title = title;
  pull.body = "Revisa, por favor.";
  pull.author = "luis";
  pull.head = branch;
  pull.base = "main";
  pull.requested = {"ana"};
  pull.requested.insert(pull.requested.end(), others.begin(), others.end());
  return world.rest.add_pull("ana", "informe", pull);
}

// One review of a pull request as the fake server keeps it.
inline quenvar::testing::FakeReview verdict(const std::string& login, const std::string& state,
                                            const std::string& body = "") {
  quenvar::testing::FakeReview review;
  review.login = login;
  review.state = state;
  review.body = body;
  return review;
}

// A pull request of `author` from `head` into main.
inline quenvar::testing::FakePull pull_of(const std::string& author, const std::string& head, const std::string& title,
                                          const std::string& state = "open") {
  quenvar::testing::FakePull pull;
  pull.title = title;
  pull.author = author;
  pull.head = head;
  pull.base = "main";
  pull.state = state;
  return pull;
}

inline gitea::GiteaClient session_client(const AppWorld& world) {
  auto client = gitea_for_session(world.app());
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

inline std::optional<ReviewSummary> cached_review(const AppWorld& world) {
  return world.app().state().reviews.with([](const auto& reviews) -> std::optional<ReviewSummary> {
    if (auto it = reviews.find("ana/informe"); it != reviews.end()) return it->second;
    return std::nullopt;
  });
}

inline std::string project_branch(const AppWorld& world) {
  return std::string(git::trim(world.fixture.in_project({"branch", "--show-current"})));
}

inline bool local_branch_exists(const AppWorld& world, const std::string& branch) {
  return !git::trim(world.fixture.in_project({"branch", "--list", branch})).empty();
}

// The requests the fake Gitea received whose method is `method` and whose
// path ends with `tail`.
inline std::size_t requests_to(const AppWorld& world, const std::string& method, const std::string& tail) {
  std::size_t count = 0;
  for (const auto& request : world.gitea.requests()) {
    if (request.method == method && request.path.ends_with(tail)) ++count;
  }
  return count;
}

}  // namespace quenvar::commands::testing
