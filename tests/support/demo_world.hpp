#pragma once
// A small team's server for trying the windowed program by hand and for the
// end-to-end tests: the account "demo" (signs in with a password), a
// colleague "lucia", and two projects with some history, a published
// version, a work version, an action that can be started by hand with a run
// on record (a new launch of it runs to a good end, with a log), and a review
// request that waits for demo's approval. The main version of both projects
// takes changes after one approval.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"

namespace quenvar::testing {

inline constexpr std::string_view kDemoLogin = "demo";
inline constexpr std::string_view kDemoPassword = "demo1234";
inline constexpr std::string_view kDemoFullName = "Daniela Moreno";
inline constexpr std::string_view kColleagueLogin = "lucia";
inline constexpr std::string_view kColleagueToken = "token-de-lucia";
// The colleague can sign in too: a second account on the same computer.
inline constexpr std::string_view kColleaguePassword = "lucia1234";
inline constexpr std::string_view kColleagueFullName = "Lucía Ferrer";

// The two projects, both owned by demo.
inline constexpr std::string_view kReportRepo = "informe-anual";
inline constexpr std::string_view kSiteRepo = "web-equipo";
// The published version of the report and its work version.
inline constexpr std::string_view kReportVersion = "v1.1";
inline constexpr std::string_view kReportWorkBranch = "revision-capitulo-2";
// The colleague's work version of the site, under review.
inline constexpr std::string_view kSiteWorkBranch = "nueva-portada";
inline constexpr std::string_view kSiteReviewTitle = "Nueva portada con las fotos del equipo";

// Fills `server` with the demo world. Throws std::runtime_error with git's
// message when a step fails. `scratch` is a folder for the working copies
// used to write the history; it may be removed afterwards.
void seed_demo_world(FakeGitea& server, FakeGiteaRest& rest, FakeGiteaRestExtra& extra,
                     const std::filesystem::path& scratch);

}  // namespace quenvar::testing

