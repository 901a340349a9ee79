/*
 * Makes the running windowed program easy to find from the desktop by writing a console link, an
 * icon and a launcher entry into the user's own folders; the entry's Exec line starts the program.
 * desktop_exec_value checks and quotes the program path, desktop_entry_text wraps it in the entry
 * text, and user_data_home picks the folder that the icon and the entry go under. place_own_file
 * writes each file through a temporary sibling that is renamed into place. It skips identical
 * content and refuses to replace a file that lacks the mark line. install_for_user places the icon
 * before the entry and drops every result, so no step can stop the next.
 */
#include "platform/user_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/console_link.hpp"
#include "platform/process.hpp"

namespace quenvar::platform {

namespace {

// Whether `text` is well-formed UTF-8 without control characters: what a
// launcher entry's value can carry as it is.
bool fits_entry_value(std::string_view text) {
  // Walks one encoded character per step: i always sits on a lead byte and advances by that
  // character's byte count.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C0 controls (tab and line feed among them) and DEL are refused outright.
    if (byte < 0x20 || byte == 0x7f) return false;
    std::size_t length = 1;
    char32_t code = byte;
    // Lead bytes 0xf0–0xf4 start four-byte sequences, while 0xf5–0xff fall into the next branch
    // and get length 0. Each branch keeps the lead byte's payload bits in code.
    if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      code = byte & 0x07;
    } else if (byte >= 0xe0) {
      length = byte <= 0xef ? 3 : 0;
      code = byte & 0x0f;
    } else if (byte >= 0xc2) {
      length = byte <= 0xdf ? 2 : 0;
      code = byte & 0x1f;
    } else if (byte >= 0x80) {
      length = 0;
    }
    // Also refuses a sequence cut off by the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // For "é" (bytes 0xc3 0xa9), code starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xe9.
      code = (code << 6) | (next & 0x3f);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    // Refuses overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, 0xe0 0x80
    // 0x80 decodes to 0, which is below the three-byte minimum 0x800.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    if (code >= 0x80 && code <= 0x9f) return false;  // C1 controls
    i += length;
  }
  return true;
}

// Reads the file as bytes. ok is false when the file could not be opened or a read error hit the
// stream, and the returned text must then be ignored.
std::string read_whole(const fs::path& file, bool& ok) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  ok = !in.bad() && in.is_open();
  return out.str();
}

// Whether `line` equals one whole line of `text`, splitting on line feeds only. The loop runs
// while start <= size, so the piece after the last line feed is compared too; that piece is empty
// when the text ends with one.
bool has_line(std::string_view text, std::string_view line) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == line) return true;
    start = end + 1;
  }
  return false;
}

// Turns an errno value into the system's message for it.
std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<std::string> desktop_exec_value(const fs::path& program) {
  // A relative path would depend on the folder the launcher runs from, so it is refused.
  if (!program.is_absolute()) return std::nullopt;
  const std::string path = program.string();
  if (!fits_entry_value(path)) return std::nullopt;
  // Inside double quotes the launcher format wants ", `, $ and \ escaped with
  // a backslash and % doubled; then the value itself, being a string, has
  // every backslash doubled again.
  std::string quoted = "\"";
  // Example: the path /opt/a$b%c becomes "/opt/a\$b%%c" after this loop, quotes included.
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // Continuing the example, this pass doubles the backslash and gives "/opt/a\\$b%%c"; the doubled
  // % is left as it is.
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::optional<std::string> desktop_entry_text(const fs::path& program) {
  const auto exec = desktop_exec_value(program);
  if (!exec) return std::nullopt;
  // The mark line is written last, so place_own_file can later recognise this file as its own and
  // replace it.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quenvar\n"
      "Comment={}\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "StartupNotify=true\n"
      "StartupWMClass={}\n"
      "Categories=Office;\n"
      "{}\n",
      kDesktopComment, *exec, kDesktopId, kDesktopId, kDesktopEntryMark);
}

fs::path user_data_home() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An unset or relative XDG_DATA_HOME falls back to HOME.
  if (data != nullptr && *data == '/') return fs::path(data);
  const char* home = std::getenv("HOME");
  // An empty result makes install_for_user skip both the icon and the entry.
  if (home == nullptr || *home != '/') return {};
  return fs::path(home) / ".local" / "share";
}

std::expected<FileDone, std::string> place_own_file(const fs::path& file, std::string_view content,
                                                    std::string_view mark) {
  std::error_code error;
  // symlink_status does not follow a link, so a symbolic link at `file` counts as not a regular
  // file and is refused rather than written through.
  const auto status = fs::symlink_status(file, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error.message());
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) return std::unexpected(fmt::format("{} no es un archivo", file.string()));
    bool ok = false;
    const std::string current = read_whole(file, ok);
    if (!ok) return std::unexpected(fmt::format("no se pudo leer {}", file.string()));
    // Identical content returns here without writing, even for a file that lacks the mark.
    if (current == content) return FileDone::unchanged;
    // With an empty mark, as for the icon, any existing regular file is replaced.
    if (!mark.empty() && !has_line(current, mark)) {
      return std::unexpected(fmt::format("{} no es de Quenvar", file.string()));
    }
  }
  const fs::path folder = file.parent_path();
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());

  static std::atomic<unsigned> counter{0};
  // The process id plus a counter shared by all threads makes each call's name distinct, and
  // O_EXCL below refuses any file already at that name.
  const fs::path staged = folder / fmt::format(".{}.{}-{}.tmp", file.filename().string(), ::getpid(), counter++);
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::size_t written = 0;
  int write_error = 0;
  while (written < content.size()) {
    // write may store fewer bytes than asked, hence the loop. EINTR retries, and a zero-byte write
    // is taken as EIO so the loop cannot spin.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A close failure is reported only when no write error came first.
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  // rename swaps the new file in as one step, so readers see the old content or the new, never a
  // partial file. It runs only after every byte was written and the file closed.
  if (write_error == 0 && ::rename(staged.c_str(), file.c_str()) != 0) write_error = errno;
  if (write_error != 0) {
    // The staged file is removed on any failure; a failure to remove it is ignored.
    fs::remove(staged, error);
    return std::unexpected(system_text(write_error));
  }
  return FileDone::written;
}

void install_for_user(const UserInstall& install) {
  // Any other file name, or a relative path, installs nothing at all.
  if (!install.program.is_absolute() || install.program.filename() != kWindowedProgramFile) return;
  // The link target is the console program's path beside the windowed one; its result is dropped
  // like the others.
  if (!install.bin.empty()) {
    (void)place_console_link(install.program.parent_path() / kConsoleProgramFile, install.bin);
  }
  if (install.data_home.empty()) return;
  // The icon first, so that the entry never shows without it.
  if (!install.icon_svg.empty()) {
    const fs::path icon =
        install.data_home / "icons" / "hicolor" / "scalable" / "apps" / fmt::format("{}.svg", kDesktopId);
    (void)place_own_file(icon, install.icon_svg, {});
  }
  // The entry is skipped when the path cannot be written in it, though the icon may already be in
  // place.
  if (const auto entry = desktop_entry_text(install.program)) {
    const fs::path file = install.data_home / "applications" / fmt::format("{}.desktop", kDesktopId);
    (void)place_own_file(file, *entry, kDesktopEntryMark);
  }
}

void install_running_program_for_user(std::string_view icon_svg) {
  // Runs on a thread of its own that nobody joins: nothing may escape it.
  try {
    // The catch below swallows any exception from gathering these paths as well as from placing
    // the files.
    install_for_user(UserInstall{
        .program = self_executable(),
        .icon_svg = icon_svg,
        .bin = user_bin_folder(),
        .data_home = user_data_home(),
    });
  } catch (...) {
  }
}

}  // namespace quenvar::platform
