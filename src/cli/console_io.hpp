#pragma once
// The three standard streams of a console run, passed explicitly so that every
// handler can be driven from a test with string streams.

#include <istream>
#include <ostream>

namespace quenvar::cli {

struct ConsoleIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace quenvar::cli
