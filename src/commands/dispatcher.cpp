/*
 * Matches each page invocation against a fixed table of commands, reads its arguments through that
 * command's binder, and then runs the resulting body: at once on the caller's thread ("call") or
 * posted to the runtime as a task ("task"). Binding happens first and records any argument error
 * in the reader, and such an error is answered before anything runs. Each run is wrapped so that a
 * thrown exception becomes an error reply rather than a lost one. read_page_call turns the
 * bridge's raw text into a name and arguments, argument_error reuses the same binders against a
 * placeholder application so it runs nothing, and command_names exposes the table in its order.
 */
#include "commands/dispatcher.hpp"

#include <optional>

#include "commands/account.hpp"
#include "commands/args.hpp"
#include "commands/project_commands.hpp"
#include "commands/review_commands.hpp"

namespace quenvar::commands {

namespace {

// A command's body once its arguments are read.
using Body = std::function<CommandResult()>;
// Reads the arguments (errors stay in the reader) and binds them to the body.
using Binder = Body (*)(const App&, ArgReader&);

// One row of the table. The binders are captureless lambdas, which convert to plain function
// pointers, so the whole table can be a constexpr array.
struct Entry {
  std::string_view name;
  Runs runs;
  Binder bind;
};

// Shared by "update_check" (false, check) and "update_install" (true, install); when the
// application has no updates service, the error text is returned and nothing runs.
CommandResult update_command(const App& app, bool install) {
  auto* updates = app.updates();
  if (!updates) return std::unexpected(std::string(kUpdatesUnavailable));
  return install ? updates->install() : updates->check();
}

// clang-format off
constexpr Entry kCommands[] = {
  {"login", Runs::task, [](const App& app, ArgReader& a) -> Body {
     // Each binder reads every argument into a local before it builds the body, so a missing or
     // mistyped key is recorded in the reader during binding. The body captures by value because a
     // task body runs after dispatch_command has returned and its reader is gone.
     auto username = a.text("username"); auto password = a.text("password");
     return [=] { return login(app, username, password); }; }},
  {"logout", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return logout(app); }; }},
  {"get_session", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return get_session(app); }; }},
  {"app_info", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return app_info(app); }; }},
  {"quit_app", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return quit_app(app); }; }},
  {"get_settings", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return get_settings(app); }; }},
  {"set_settings", Runs::call, [](const App& app, ArgReader& a) -> Body {
     auto minutes = a.u32("refreshMinutes");
     return [=] { return set_settings(app, minutes); }; }},
  {"pending_count", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return pending_count(app); }; }},
  {"install_cli", Runs::task, [](const App& app, ArgReader&) -> Body { return [=] { return install_cli(app); }; }},
  {"list_projects", Runs::call, [](const App& app, ArgReader&) -> Body { return [=] { return list_projects(app); }; }},
  {"refresh_now", Runs::task, [](const App& app, ArgReader&) -> Body { return [=] { return refresh_now(app); }; }},
  {"remove_project", Runs::call, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return remove_project(app, id); }; }},
  {"open_folder", Runs::call, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return open_folder(app, id); }; }},
  {"list_remote_repos", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto query = a.text("query"); return [=] { return list_remote_repos(app, query); }; }},
  {"pick_folder", Runs::task, [](const App& app, ArgReader&) -> Body { return [=] { return pick_folder(app); }; }},
  {"add_project", Runs::task, [](const App& app, ArgReader& a) -> Body {
     // A braced initializer evaluates its elements left to right, so the six keys are read in the
     // order they are written.
     AddProjectArgs args{a.text("fullName"), a.text("owner"), a.text("repo"), a.text("cloneUrl"), a.text("parent"),
                         a.boolean("reuse")};
     return [=] { return add_project(app, args); }; }},
  {"save_and_push", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto message = a.text("message");
     return [=] { return save_and_push(app, id, message); }; }},
  {"update_project", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return update_project(app, id); }; }},
  {"bring_base", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return bring_base(app, id); }; }},
  {"list_branches", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return list_branches(app, id); }; }},
  {"create_branch", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto name = a.text("name"); return [=] { return create_branch(app, id, name); }; }},
  {"delete_branch", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto name = a.text("name"); return [=] { return delete_branch(app, id, name); }; }},
  {"switch_branch", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto name = a.text("name"); return [=] { return switch_branch(app, id, name); }; }},
  {"list_versions", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return list_versions(app, id); }; }},
  {"version_proposal", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return version_proposal(app, id); }; }},
  {"publish_version", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto version = a.text("version"); auto notes = a.text("notes");
     return [=] { return publish_version(app, id, version, notes); }; }},
  {"conflict_preview", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return conflict_preview(app, id); }; }},
  {"resolve_conflicts", Runs::task, [](const App& app, ArgReader& a) -> Body {
     // The map goes to resolve_conflicts unchanged; there only the value "theirs" takes the other
     // side, and every other value keeps the local one.
     auto id = a.text("id"); auto choices = a.text_map("choices");
     return [=] { return resolve_conflicts(app, id, choices); }; }},
  {"list_review_requests", Runs::task, [](const App& app, ArgReader&) -> Body {
     return [=] { return list_review_requests(app); }; }},
  {"review_detail", Runs::task, [](const App& app, ArgReader& a) -> Body {
     // The pull request number is read as a 64-bit integer, like the run and job identifiers
     // further down.
     auto owner = a.text("owner"); auto repo = a.text("repo"); auto number = a.i64("number");
     return [=] { return review_detail(app, owner, repo, number); }; }},
  {"submit_review", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto owner = a.text("owner"); auto repo = a.text("repo"); auto number = a.i64("number");
     auto approve = a.boolean("approve"); auto comment = a.text("comment");
     return [=] { return submit_review(app, owner, repo, number, approve, comment); }; }},
  {"review_options", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return review_options(app, id); }; }},
  {"request_review", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto title = a.text("title"); auto description = a.text("description");
     auto reviewers = a.text_list("reviewers");
     return [=] { return request_review(app, id, title, description, reviewers); }; }},
  {"merge_review", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return merge_review(app, id); }; }},
  {"merge_request", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto owner = a.text("owner"); auto repo = a.text("repo"); auto number = a.i64("number");
     return [=] { return merge_request(app, owner, repo, number); }; }},
  {"list_actions", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return list_actions(app, id); }; }},
  {"list_runs", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); return [=] { return list_runs(app, id); }; }},
  {"run_jobs", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto run = a.i64("run"); return [=] { return run_jobs(app, id, run); }; }},
  {"job_log", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto job = a.i64("job"); return [=] { return job_log(app, id, job); }; }},
  {"run_action", Runs::task, [](const App& app, ArgReader& a) -> Body {
     auto id = a.text("id"); auto file = a.text("file"); auto name = a.text("name");
     auto version = a.text("version"); auto inputs = a.text_map("inputs");
     return [=] { return run_action(app, id, file, name, version, inputs); }; }},
  {"update_check", Runs::task, [](const App& app, ArgReader&) -> Body {
     return [=] { return update_command(app, false); }; }},
  {"update_install", Runs::task, [](const App& app, ArgReader&) -> Body {
     return [=] { return update_command(app, true); }; }},
};
// clang-format on

const Entry* find_entry(std::string_view name) {
  // A linear scan in table order: the first entry with an exactly equal name wins, so a repeated
  // name would never reach its later row.
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A body that throws must still answer the page exactly once.
CommandResult run_guarded(const Body& body) {
  try {
    // The body's own result, success or error, passes through untouched; only a throw is replaced
    // by an error text.
    return body();
  } catch (const std::exception& e) {
    // A std::exception contributes its message; any other thrown value gets the same abnormal-end
    // text built from an empty message.
    return std::unexpected(abnormal_end_text(e.what()));
  } catch (...) {
    return std::unexpected(abnormal_end_text(""));
  }
}

}  // namespace

bool dispatch_command(const App& app, std::string_view name, const nlohmann::json& args, ReplyFn reply) {
  // An unknown name returns false without calling reply, leaving the rejection to the caller.
  const Entry* entry = find_entry(name);
  if (!entry) return false;
  ArgReader reader(entry->name, args);
  // bind always builds a body, even when a read failed; on error that body is dropped unrun and
  // the reader's error is the only reply.
  Body body = entry->bind(app, reader);
  if (reader.error()) {
    reply(std::unexpected(*reader.error()));
    return true;
  }
  // A "call" replies before dispatch_command returns. A "task" moves the body and the reply into
  // the posted closure and returns true at once, so the reply arrives later from the worker.
  if (entry->runs == Runs::call) {
    reply(run_guarded(body));
  } else {
    app.runtime().post_task([body = std::move(body), reply = std::move(reply)] { reply(run_guarded(body)); });
  }
  return true;
}

std::optional<PageCall> read_page_call(std::string_view text) {
  // Parsing with exceptions turned off yields a discarded value on malformed text instead of
  // throwing. That case, like a valid JSON value that is not an object, returns nothing.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  PageCall call;
  // A missing or non-text "cmd" leaves the name empty, and find_entry never matches an empty name.
  if (const auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) call.name = cmd->get<std::string>();
  const auto args = message.find("args");
  // The arguments are moved out of the parsed message; a missing "args" becomes an empty object,
  // and any other value is passed on as it stands for the reader to judge.
  call.args = args != message.end() ? std::move(*args) : nlohmann::json::object();
  return call;
}

std::optional<std::string> argument_error(std::string_view name, const nlohmann::json& args) {
  const Entry* entry = find_entry(name);
  if (!entry) return std::nullopt;
  // Binding only reads the arguments; the body, which would use the
  // application, is made and dropped without running.
  static const App nowhere(std::make_shared<AppContext>());
  ArgReader reader(entry->name, args);
  (void)entry->bind(nowhere, reader);
  // Empty when every argument was read with its expected type; otherwise the same text
  // dispatch_command would send to the page.
  return reader.error();
}

std::vector<CommandName> command_names() {
  std::vector<CommandName> names;
  // The names come out in table order, each with where it runs.
  for (const auto& entry : kCommands) names.push_back({entry.name, entry.runs});
  return names;
}

}  // namespace quenvar::commands
