#pragma once
// Every help text of the console program, kept together as data: the manual
// (built from its sections and entries, so that the columns always line up)
// and the help topics of the commands.

#include <optional>
#include <string>
#include <string_view>

namespace quenvar::cli {

// "Quenvar <version>": the answer to the version words.
std::string version_text();

// The whole manual, ending with a line feed.
const std::string& console_manual();

// The topic text for `topic_word` (already lower case), without a final line
// feed; nothing for a word that has no topic.
std::optional<std::string_view> help_topic(std::string_view topic_word);

}  // namespace quenvar::cli
