// The UTF-8 repair (git::lossy_utf8) that every text from git, the server or
// the command line goes through, and the strict check the store uses
// (store::is_valid_utf8), against this file's own decoder and ICU's.

#include <unicode/unistr.h>

#include "fuzz_check.hpp"
#include "git/runner.hpp"
#include "store/sqlite.hpp"

using namespace quenvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);
  const bool valid = fuzz::valid_utf8(input);
  FUZZ_CHECK(store::is_valid_utf8(input) == valid);

  const std::string repaired = git::lossy_utf8(input);
  FUZZ_CHECK(fuzz::valid_utf8(repaired));
  FUZZ_CHECK(store::is_valid_utf8(repaired));
  FUZZ_CHECK(git::lossy_utf8(repaired) == repaired);  // repairing twice changes nothing
  if (valid) FUZZ_CHECK(repaired == input);           // valid text is kept byte for byte
  FUZZ_CHECK(repaired.size() <= 3 * input.size());   // at worst one U+FFFD per byte

  // ICU replaces each maximal ill-formed subpart with one U+FFFD, as the
  // repair claims to do: both must give the same text.
  if (size <= 1 << 16) {
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(size)));
    std::string by_icu;
    unicode.toUTF8String(by_icu);
    FUZZ_CHECK(by_icu == repaired);
  }
  return 0;
}
