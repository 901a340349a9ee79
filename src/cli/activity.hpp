#pragma once
// What the organisation's central console hears of console commands: after a
// run of a word that changes something shared (uploading, downloading,
// resolving, publishing, launching, reviewing, merging), one activity event
// marked {"consola": true} goes into the queue the windowed program also
// uses, and one delivery attempt of the whole queue is made before the
// program ends. Recording is a side effect only: it never changes the
// command's result or the exit code.

#include <optional>
#include <string>
#include <string_view>

#include "central/activity.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "platform/http.hpp"

namespace quenvar::cli {

// The event type (`tipo`) a command word (already lower case) records;
// nothing for a word that records no activity.
std::optional<std::string_view> activity_type(std::string_view word);

// The text up to, not including, its first line feed, without a carriage
// return before it; the whole text when it has none.
std::string first_line(std::string_view text);

// The event of one run of a recording word, before it is stored: type `tipo`,
// the project the command line chooses (resolved again now, so that a command
// that switched branches records where the folder is afterwards) with its
// work version read without contacting the server, the message of -m or
// --mensaje trimmed, the signed-in user, the first line of the error when the
// handler failed, and `detalle` {"consola": true}. A command line that chooses
// no project leaves `proyecto` and `versionTrabajo` empty.
central::ActivityEvent command_activity_event(std::string_view tipo, const ConsoleContext& context,
                                              const CommandLine& command_line, const CommandResult& result);

// The delivery's own HTTP client settings: 5 seconds for a whole request and
// no user agent (unlike the client of the command's own requests), so that
// an unreachable console holds a command up only briefly.
platform::HttpOptions activity_delivery_options();

// Called by a handler whose run succeeded without doing what its word
// records: a publication that only showed the proposals, a launch the user
// declined. The central console must not be told of something that never
// happened, so such a run records and delivers nothing.
void skip_command_activity(const ConsoleContext& context);

// After the handler of `word` returned `result`: for a recording word (and a
// run not skipped), stores the run's event in the pending-event queue ("No
// se pudo apuntar la actividad: {}" on standard error when that fails), then
// makes one delivery attempt of the queue with a client built from
// activity_delivery_options(), waiting for it. Prints nothing on success.
void record_command_activity(std::string_view word, const ConsoleContext& context, const CommandLine& command_line,
                             const CommandResult& result);

}  // namespace quenvar::cli
