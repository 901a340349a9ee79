#pragma once
// Names for the cases of parameterised tests. GoogleTest accepts only ASCII
// letters, digits and underscores in a case's name, and without a name of our
// own it numbers the cases while ctest, reading the printed parameter, names
// them by their raw bytes, addresses included: names that change from build
// to build, so that ctest never matches a test with its earlier timings.

#include <string>
#include <string_view>
#include <vector>

namespace quenvar::testing {

// The text spelled as a case name: letters and digits stay, accented Spanish
// letters lose their accent, spaces and punctuation become one underscore
// between words, and the signs that tell command lines and versions apart
// become words ("-" dash, "+" plus, "/" slash, "=" equals, "?" question, line
// end newline, carriage return return); quotes separate words too; any other byte is written xHH. An
// empty text is "empty". Different texts can still meet in one name;
// GoogleTest then refuses to list the tests, so the build stops there.
std::string case_name(std::string_view text);

// The words spelled one by one and joined by underscores; none is "none".
std::string case_name(const std::vector<std::string>& words);

}  // namespace quenvar::testing
