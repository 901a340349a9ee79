// The read-only commands of the actions view: the workflows that can be
// started by hand (read from the committed files, without the git lock), the
// recent runs, the jobs of one run and the end of one job's log.
#include "commands/actions.hpp"

#include <deque>
#include <string>
#include <vector>

#include "commands/json_text.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "git/workflows.hpp"

namespace quenvar::commands {

namespace {

constexpr char kEscape = '\x1b';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the leading UTC time stamp and its space ("2024-05-06T10:11:12.1234567Z "),
// or 0 when the line does not start with one.
std::size_t time_stamp_length(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space < 20) return 0;
  if (line[space - 1] != 'Z' || line[4] != '-') return 0;
  return space + 1;
}

}  // namespace

std::string clean_log_line(std::string_view line) {
  line.remove_prefix(time_stamp_length(line));
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\r') continue;
    if (c == kEscape && i + 1 < line.size() && line[i + 1] == '[') {
      // A terminal control sequence (colours, cursor moves) ends at its first letter.
      std::size_t end = i + 2;
      while (end < line.size() && !is_ascii_letter(line[end])) ++end;
      i = end;  // the letter itself goes too; past the end when there is none
      continue;
    }
    out += c;
  }
  return out;
}

JobLog job_log_from_text(std::string_view text, bool cut) {
  std::deque<std::string> kept;
  bool dropped = cut;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    kept.push_back(clean_log_line(line));
    if (kept.size() > kLogLineLimit) {
      kept.pop_front();
      dropped = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  JobLog log;
  log.truncated = dropped;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) log.text += '\n';
    log.text += kept[i];
  }
  return log;
}

nlohmann::ordered_json job_log_json(const JobLog& log) {
  return nlohmann::ordered_json{{"text", log.text}, {"truncated", log.truncated}};
}

CommandResult list_actions(const App& app, std::string id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  // Only reads committed files at HEAD: no git lock, so a long git operation
  // elsewhere does not hold the page's list back.
  const git::GitIdentity identity = session_identity(*session);
  const fs::path folder = project->path;
  auto actions = run_blocking<std::vector<git::ActionInfo>>(
      app, [identity, folder]() -> std::expected<std::vector<git::ActionInfo>, std::string> {
        return git::collect_workflows(identity, folder);
      });
  if (!actions) return std::unexpected(actions.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& action : *actions) list.push_back(action);
  return json_text(list);
}

CommandResult list_runs(const App& app, std::string id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  auto runs = gitea::gitea_list_runs(*client, project->owner, project->repo);
  if (!runs) return std::unexpected(runs.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& run : *runs) list.push_back(gitea::run_json(run));
  return json_text(list);
}

CommandResult run_jobs(const App& app, std::string id, std::int64_t run) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  auto jobs = gitea::gitea_list_jobs(*client, project->owner, project->repo, run);
  if (!jobs) return std::unexpected(jobs.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& job : *jobs) list.push_back(gitea::job_json(job));
  return json_text(list);
}

CommandResult job_log(const App& app, std::string id, std::int64_t job) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  auto tail = gitea::gitea_job_log(*client, project->owner, project->repo, job);
  if (!tail) return std::unexpected(tail.error());
  return json_text(job_log_json(job_log_from_text(tail->text, tail->cut)));
}

}  // namespace quenvar::commands
