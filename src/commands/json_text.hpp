#pragma once
// Every reply and event goes to the page as compact JSON text, written by the
// programs' one JSON writer (invalid UTF-8 replaced, never thrown on).
#include "platform/json_text.hpp"

namespace quenvar::commands {

using platform::json_text;

}  // namespace quenvar::commands
