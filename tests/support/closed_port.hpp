#pragma once
// A port on 127.0.0.1 where connecting is always refused.

#include <string>

namespace quenvar::testing {

// Bound once per test process and never listened on nor released: a port that
// was merely bound and closed again could be taken by another test's server
// running at the same time, which would then answer instead of refusing.
int closed_port();

// "http://127.0.0.1:<closed_port()>"
std::string closed_base_url();

}  // namespace quenvar::testing
