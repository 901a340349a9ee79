#pragma once
// Unpacking a package (a tar archive already in memory and already checked)
// into a folder of its own, without ever writing outside it.
//
// Refused, and the unpacking stops: absolute names, names with "..", entries
// that would pass through a symbolic link, a name given twice, symbolic links
// whose target is absolute or lands outside the folder, hard links, devices
// and pipes, a damaged header. Files keep only their permission bits (0755 or
// 0644); set-id bits are dropped. Understands ustar, GNU long names and pax
// path records.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenvar::update {

// `target` must exist and be empty. On failure it may hold part of the
// archive: the caller removes it.
std::expected<void, std::string> unpack_tar(std::string_view archive, const std::filesystem::path& target);

}  // namespace quenvar::update
