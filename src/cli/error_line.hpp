#pragma once
// The text of the console's one error line. Error texts carry words typed by
// the user and messages from the server or git, any of which may hold line
// breaks; on the terminal they must not turn one error into several lines
// that look like the program's own.

#include <string>
#include <string_view>

namespace quenvar::cli {

// What follows "Error: " on standard error (without the final line end):
// the text made safe for the terminal, every line break (line feed, carriage
// return, their pair, vertical tab, form feed, the Unicode line and paragraph
// separators) turned into one space and the spaces at the end dropped.
// The exceptions are the last lines that some errors add on purpose, which
// stay on their own lines, each made safe: the list of clashing files that
// ends a conflict (report_git_outcome: "Archivos afectados:", one
// "  - {path}" line per file, the hint), the hint of a conflict choice left
// open ("Usa --mio, …"), and a final "Pueden revisar: {logins}" or "Tus
// proyectos: {names}" line, whose names stay on that line. So outside text
// can at most add a line that reads exactly like one of these.
std::string console_error_text(std::string_view text);

}  // namespace quenvar::cli
