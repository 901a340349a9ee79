#pragma once
// Access tokens of the fake Gitea: POST /users/{username}/tokens, as sign-in
// uses it. Like the real server it takes only the account's password (HTTP
// Basic), only for the account itself, and answers 201 with the new token in
// "sha1". The fake keeps one token per account, so the new token replaces
// the account's earlier one for every later request.

#include <memory>
#include <string>
#include <vector>

#include "support/fake_gitea.hpp"

namespace quenvar::testing {

class FakeGiteaTokens {
 public:
  explicit FakeGiteaTokens(FakeGitea& server);

  struct Created {
    std::string login;
    std::string name;
    std::vector<std::string> scopes;
    std::string sha1;
  };
  // The tokens made so far, oldest first.
  std::vector<Created> created() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quenvar::testing
