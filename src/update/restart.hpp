#pragma once
// Starting the new version in place of the running one.
//
// The program replaces its own image (exec): same process, same id. Starting
// a new process and ending this one would not work: the new one would find
// this one still holding the single-instance guard, hand over to it and end,
// and then this one would end too, leaving nothing running. The guard's own
// descriptors close on exec, so the new image becomes the primary instance.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quenvar::update {

// Starts `program`; in the program it does not return when it works. Tests
// give one that records the call and returns.
using Restarter = std::function<std::expected<void, std::string>(const std::filesystem::path& program)>;

// The running program's arguments after its own name (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// Replaces this process with `program`, given the running program's own
// arguments. Returns only on failure, with a Spanish reason.
std::expected<void, std::string> exec_program(const std::filesystem::path& program);

}  // namespace quenvar::update
