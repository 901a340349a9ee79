/*
 * Runs the console and flushes standard output before returning its code.
 */
#include <iostream>

#include "cli/console.hpp"

int main(int argc, char** argv) {
  const int code = quenvar::cli::cli_main(argc, argv);
  std::cout.flush();
  return code;
}
