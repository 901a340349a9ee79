/*
 * Builds the demo world on a fake Gitea server. It adds two accounts and writes the history of two
 * repositories by committing in a scratch working copy, then pushing straight to the server's bare
 * repository by path. It also adds the REST-side records (a finished Actions run with its job,
 * branch protection and a review request) and scripted behaviour for later launches.
 * seed_demo_world first checks that neither repository folder exists, then creates the accounts,
 * seeds the report and then the site, and finally registers both repositories with the extra fake.
 * Writer stamps every git command with a date counted back from now plus a per-writer minute
 * counter, so commits keep fixed relative ages and a strict order.
 */
#include "support/demo_world.hpp"

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quenvar::testing {

namespace {

namespace fs = std::filesystem;

// An identity used as both author and committer of the git commands a Writer runs.
struct Person {
  std::string_view name;
  std::string_view email;
};

// The name comes from the header's constant, so commit authors match the account's full name on
// the server.
constexpr Person kDemo{kDemoFullName, "demo@example.com"};
constexpr Person kColleague{kColleagueFullName, "lucia@example.com"};

// A working copy that writes history into one bare repository of the server,
// by path: the demo's past, with its commits spread over the last days.
class Writer {
 public:
  // The bare repository is found through the server's path rules with the demo login as owner, so
  // every repository written here belongs to demo; the working copy sits under scratch, named
  // after the repository.
  Writer(const FakeGitea& server, std::string_view repo, const fs::path& scratch)
      : bare_(server.repo_path(std::string(kDemoLogin), std::string(repo))), work_(scratch / std::string(repo)) {
    // Clears a working copy left by an earlier seeding, so git init starts from an empty folder
    // instead of reusing old history.
    fs::remove_all(work_);
    // Runs without identity or date variables because git init makes no commit; the branch starts
    // as main, the name that the later checkout and protect_branch calls use.
    run({"git", "init", "--quiet", "-b", "main", work_.string()}, {});
  }

  // Creates missing parent folders and replaces any existing file; binary mode writes the bytes
  // exactly, with no newline translation.
  void write(const std::string& relative, const std::string& content) const {
    const fs::path file = work_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // Commits everything as `who`, `days_ago` days (and a few minutes) back.
  void commit(const Person& who, const std::string& message, int days_ago) {
    // add -A also stages deletions and new folders; both calls advance the minute counter, so each
    // commit uses up two minutes of the order.
    git({"add", "-A"}, who, days_ago);
    git({"commit", "--quiet", "-m", message}, who, days_ago);
  }

  // Branches from the current HEAD and switches to it; the days_ago of 0 dates nothing here but
  // still advances the minute counter.
  void branch(const std::string& name) { git({"checkout", "--quiet", "-b", name}, kDemo, 0); }
  void checkout(const std::string& name) { git({"checkout", "--quiet", name}, kDemo, 0); }
  // An annotated tag on the current HEAD; git takes the tagger identity and date from the
  // committer variables set in git(), so days_ago dates the tag.
  void tag(const std::string& name, const std::string& message, int days_ago) {
    git({"tag", "-a", name, "-m", message}, kDemo, days_ago);
  }
  // Sends every branch and tag to the server.
  void push() { git({"push", "--quiet", bare_.string(), "--all", "--follow-tags"}, kDemo, 0); }
  // Sends only the tags, none of the branches.
  void push_tags() { git({"push", "--quiet", bare_.string(), "--tags"}, kDemo, 0); }

 private:
  // args is taken by value so the "git -C work_" prefix can be inserted without touching the
  // caller's list; -C makes each command act on the working copy.
  void git(std::vector<std::string> args, const Person& who, int days_ago) {
    args.insert(args.begin(), {"git", "-C", work_.string()});
    // Every call moves the clock a minute on, so the history keeps its order.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400 + (++minutes_ * 60) -
                             3 * 3600;
    // Example: days_ago 7 on this Writer's third call gives now − 604800 + 180 − 10800 seconds;
    // "@seconds +0100" is git's raw date form, seconds since the epoch and a zone offset.
    const std::string date = fmt::format("@{} +0100", static_cast<long long>(when));
    // Setting all six variables fixes identity and date for both author and committer, whatever
    // configuration would otherwise supply.
    run(args, {{"GIT_AUTHOR_NAME", std::string(who.name)},
               {"GIT_AUTHOR_EMAIL", std::string(who.email)},
               {"GIT_COMMITTER_NAME", std::string(who.name)},
               {"GIT_COMMITTER_EMAIL", std::string(who.email)},
               {"GIT_AUTHOR_DATE", date},
               {"GIT_COMMITTER_DATE", date}});
  }

  // Static because it needs no working copy; the constructor uses it before any git() call.
  static void run(const std::vector<std::string>& argv,
                  std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    ProcessOptions options;
    options.env = std::move(env);
    // Appended after the caller's variables, so no system file and an empty global file configure
    // these commands.
    options.env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    options.env.emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
    // Standard error goes into the same output, so the thrown message carries git's own complaint.
    options.merge_stderr = true;
    const auto result = run_process(argv, options);
    if (result.code != 0) throw std::runtime_error("git failed: " + result.out);
  }

  fs::path bare_;
  fs::path work_;
  // Grows by one on every git() call and is never reset, so for the same days_ago a later call
  // gets a later timestamp.
  int minutes_ = 0;
};

// A time `days_ago` days back (and `seconds` on), as the server writes times.
std::string server_time(int days_ago, int seconds = 0) {
  // gmtime_r turns the instant into UTC parts; tm_year counts from 1900 and tm_mon from 0, hence
  // the corrections. server_time(3, 72) is 72 seconds after server_time(3), apart from the clock
  // moving between the two calls.
  const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400 + seconds;
  std::tm parts{};
  gmtime_r(&when, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// A workflow started by hand (workflow_dispatch) with a required version input and a format choice
// of pdf or html, pdf by default; its one job runs publicar.sh with both inputs.
constexpr std::string_view kPublishWorkflow = R"(name: Publicar el informe
on:
  workflow_dispatch:
    inputs:
      version:
        description: Versión que se publica
        required: true
      formato:
        description: Formato del documento
        type: choice
        options:
          - pdf
          - html
        default: pdf
jobs:
  publicar:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: ./publicar.sh "${{ inputs.version }}" "${{ inputs.formato }}"
)";

// Main gets commits 9, 7, 5 and 3 days back, with tag v1.0 on the second and kReportVersion on the
// fourth; a work branch then starts from that last commit and gets one commit a day back.
void seed_report(FakeGitea& server, FakeGiteaRest& rest, const fs::path& scratch) {
  const std::string repo(kReportRepo);
  server.create_repo(std::string(kDemoLogin), repo);
  Writer w(server, repo, scratch);
  w.write("README.md", "# Informe anual\n\nEl informe del año del equipo, capítulo a capítulo.\n");
  w.write("capitulos/01-introduccion.md",
          "# Introducción\n\nEste año el equipo ha crecido.\nHemos abierto dos oficinas nuevas.\n"
          "Los clientes están contentos.\n");
  w.commit(kDemo, "Primer borrador del informe", 9);
  w.write("capitulos/02-resultados.md",
          "# Resultados\n\nVentas: 1,2 millones.\nClientes nuevos: 48.\nProyectos terminados: 17.\n");
  w.commit(kColleague, "Añade el capítulo de resultados", 7);
  // Tagged before the workflow commit, so v1.0 points at the commit that adds the results chapter.
  w.tag("v1.0", "Versión 1.0", 7);
  w.write(".gitea/workflows/publicar.yaml", std::string(kPublishWorkflow));
  w.write("publicar.sh", "#!/bin/sh\necho \"Publicando $1 en $2\"\n");
  w.commit(kDemo, "Acción para publicar el informe", 5);
  w.write("capitulos/01-introduccion.md",
          "# Introducción\n\nEste año el equipo ha crecido mucho.\nHemos abierto dos oficinas nuevas.\n"
          "Los clientes están contentos.\n");
  w.commit(kDemo, "Corrige la introducción", 3);
  // Made while main is checked out and before branching, so the published version points at the
  // corrected introduction, not at the work branch's commit.
  w.tag(std::string(kReportVersion), "Versión 1.1", 3);
  w.branch(std::string(kReportWorkBranch));
  w.write("capitulos/02-resultados.md",
          "# Resultados\n\nVentas: 1,2 millones (un 15 % más).\nClientes nuevos: 48.\nProyectos terminados: 17.\n");
  w.commit(kDemo, "Revisa las cifras de ventas", 1);
  // Back on main before pushing; push --all sends both branches whichever one is checked out.
  w.checkout("main");
  w.push();

  // What the server's Actions show for the project: one finished run of the
  // action on the published version.
  FakeRun run;
  run.title = "Publicar el informe";
  run.workflow = "publicar.yaml";
  run.ref = "refs/tags/" + std::string(kReportVersion);
  run.started_at = server_time(3);
  // The id add_run returns is what ties the job below to this run.
  const auto id = rest.add_run(std::string(kDemoLogin), repo, run);
  FakeJob job;
  job.run_id = id;
  job.name = "publicar";
  job.status = "completed";
  job.conclusion = "success";
  // Times are relative to the run's start: the job begins 5 s in and ends 72 s in, and its two
  // steps cover 5–20 s and 20–72 s with no gap.
  job.started_at = server_time(3, 5);
  job.completed_at = server_time(3, 72);
  job.steps = {{"Preparar", "completed", "success", server_time(3, 5), server_time(3, 20)},
               {"Publicar", "completed", "success", server_time(3, 20), server_time(3, 72)}};
  job.log = "Descargando el proyecto…\nPublicando v1.1 en pdf\nListo.\n";
  rest.add_job(std::string(kDemoLogin), repo, job);

  // The report's main version takes changes after one approval, like the
  // site's, so its work versions go through a review.
  rest.protect_branch(std::string(kDemoLogin), repo, "main", 1);
}

// A launch of the report's action is seen queued, then running, then
// finished well, with one job whose log tells what was published.
void follow_report_launches(FakeGiteaRestExtra& extra) {
  const std::string demo(kDemoLogin);
  const std::string repo(kReportRepo);
  // Each entry is a status and a conclusion; the conclusion stays empty until the run is
  // completed.
  extra.advance_runs_when_listed(demo, repo, {{"queued", ""}, {"in_progress", ""}, {"completed", "success"}});
  FakeJob job;
  job.name = "publicar";
  job.status = "completed";
  job.conclusion = "success";
  // This job ends at the moment it is set up and started 40 seconds before; its two steps take 10
  // and 30 seconds.
  job.started_at = server_time(0, -40);
  job.completed_at = server_time(0);
  job.steps = {{"Preparar", "completed", "success", server_time(0, -40), server_time(0, -30)},
               {"Publicar", "completed", "success", server_time(0, -30), server_time(0)}};
  // As runners write their logs: symbols start the lines of each step.
  job.log =
      "⭐ Run Main Preparar\nDescargando el proyecto…\n✅  Success - Main Preparar\n"
      "⭐ Run Main Publicar\nPublicando ${{ inputs.version }} en ${{ inputs.formato }}\n✓ Listo.\n"
      "✅  Success - Main Publicar\n";
  extra.give_finished_runs_a_job(demo, repo, job);
}

// The site's history: the colleague's first version 12 days back, demo's contact page 6 days back
// tagged v0.3, then the colleague's cover change on the work branch 2 days back.
void seed_site(FakeGitea& server, FakeGiteaRest& rest, const fs::path& scratch) {
  const std::string repo(kSiteRepo);
  server.create_repo(std::string(kDemoLogin), repo);
  Writer w(server, repo, scratch);
  w.write("index.html", "<h1>Nuestro equipo</h1>\n<p>Bienvenidos.</p>\n");
  w.write("estilos.css", "body { font-family: sans-serif; }\n");
  w.commit(kColleague, "Primera versión de la web", 12);
  w.write("contacto.html", "<h1>Contacto</h1>\n<p>Escríbenos a equipo@example.com</p>\n");
  w.commit(kDemo, "Página de contacto", 6);
  w.tag("v0.3", "Versión 0.3", 6);
  w.branch(std::string(kSiteWorkBranch));
  w.write("index.html", "<h1>Nuestro equipo</h1>\n<img src=\"fotos/equipo.jpg\" alt=\"El equipo\">\n"
                        "<p>Bienvenidos.</p>\n");
  w.commit(kColleague, "Portada con la foto del equipo", 2);
  w.checkout("main");
  w.push();

  // Main is protected with one approval required, so the review request added next is one that
  // cannot merge until it is approved.
  rest.protect_branch(std::string(kDemoLogin), repo, "main", 1);
  FakePull pull;
  pull.title = std::string(kSiteReviewTitle);
  pull.body = "He cambiado la portada para que salga la foto de todos. ¿Te parece bien?";
  // The author is the colleague's login while the repository owner is demo, and requested names
  // demo as the reviewer.
  pull.author = std::string(kColleagueLogin);
  pull.head = std::string(kSiteWorkBranch);
  pull.base = "main";
  pull.requested = {std::string(kDemoLogin)};
  rest.add_pull(std::string(kDemoLogin), repo, pull);
}

}  // namespace

// Both folders are checked before anything is written, so a server root that already holds either
// project fails with no accounts or history added.
void seed_demo_world(FakeGitea& server, FakeGiteaRest& rest, FakeGiteaRestExtra& extra, const fs::path& scratch) {
  const std::string demo(kDemoLogin);
  for (const auto repo : {kReportRepo, kSiteRepo}) {
    if (fs::exists(server.repo_path(demo, std::string(repo)))) {
      throw std::runtime_error("the demo world needs a server folder without its projects: " +
                               server.repo_path(demo, std::string(repo)).string());
    }
  }
  // Accounts come first, with fixed tokens and passwords, so tests can sign in as either one.
  server.add_user(demo, "token-inicial-de-demo", std::string(kDemoFullName), "demo@example.com");
  server.set_password(demo, std::string(kDemoPassword));
  server.add_user(std::string(kColleagueLogin), std::string(kColleagueToken), std::string(kColleagueFullName),
                  "lucia@example.com");
  server.set_password(std::string(kColleagueLogin), std::string(kColleaguePassword));
  seed_report(server, rest, scratch);
  seed_site(server, rest, scratch);
  // Runs only after both repositories exist; both accounts are made assignable in each.
  for (const auto repo : {kReportRepo, kSiteRepo}) {
    extra.track_repo(demo, std::string(repo));
    extra.set_assignees(demo, std::string(repo), {demo, std::string(kColleagueLogin)});
  }
  // Set up last, after the report's recorded run exists.
  follow_report_launches(extra);
}

}  // namespace quenvar::testing
