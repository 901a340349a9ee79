#pragma once
// The whole start of the windowed program and its life on the main thread:
// one instance per user (a later start shows the running one's window and
// ends with 0; while the running one ends, it says that Quenvar is closing
// and ends with 1), the window with its page, the set-up, and the orderly end.
#include "app/setup.hpp"

namespace quenvar::app {

struct StartOptions {
  // "--automation": lets a WebDriver session drive the window (tests only).
  bool automation = false;
};

// Reads the options the program knows; anything else is ignored.
StartOptions parse_start_options(int argc, char** argv);

// Runs the program until it is ended and answers its exit code. A start that
// fails writes "error al arrancar Quenvar: {reason}" to standard error and
// answers 1.
int run_app(const StartOptions& options, const Background& background = default_background());

}  // namespace quenvar::app
