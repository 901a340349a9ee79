#pragma once
// ASCII-only case folding, for protocol words: header names, schemes,
// charsets, git's messages, logins. Bytes outside A-Z are kept as they are,
// whatever the machine's locale, so UTF-8 text passes through untouched.

#include <string>
#include <string_view>

namespace quenvar::platform {

// `text` with A-Z turned into a-z.
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are equal once A-Z is folded to a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace quenvar::platform
