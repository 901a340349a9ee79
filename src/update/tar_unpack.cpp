/*
 * Unpacks a tar archive held in memory under one target folder, walking it in 512-byte blocks and
 * checking each header's checksum before trusting any field. GNU 'L'/'K' entries and pax 'x'
 * headers do not create anything: they set a name, a link target or a size for the next header
 * only, and are cleared once that header uses them. Each remaining entry's name goes through
 * safe_relative, then Unpacker makes its parent folders and writes a file, a folder or a symbolic
 * link. Link targets are judged only at the end, by check_links, once every entry is in place. The
 * first failure stops the walk and returns its text.
 */
#include "update/tar_unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace quenvar::update {

namespace fs = std::filesystem;

namespace {

// Headers and data both occupy whole 512-byte blocks; data is padded up to the next multiple.
constexpr std::size_t kBlock = 512;

// Text up to the first NUL inside the fixed-width field, or the whole field when it has none. A
// 100-byte name that fills its field has no terminator.
std::string field(std::string_view header, std::size_t offset, std::size_t length) {
  auto value = header.substr(offset, length);
  if (const auto nul = value.find('\0'); nul != std::string_view::npos) value = value.substr(0, nul);
  return std::string(value);
}

// Octal by default: leading spaces are skipped, and a NUL or space ends the number. "0000644\0"
// gives 420. An all-NUL or all-space field gives 0. A non-octal digit, or overflow, gives nullopt.
std::optional<std::uint64_t> number_field(std::string_view header, std::size_t offset, std::size_t length) {
  const auto raw = header.substr(offset, length);
  if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80) != 0) {
    // Base-256, for sizes that octal cannot hold.
    std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
    // Big-endian: the first byte's low 7 bits, then each following byte shifted in. A 12-byte
    // field of 0x80, nine zero bytes, 0x01, 0x00 gives 256.
    for (std::size_t i = 1; i < raw.size(); ++i) {
      // If the top 8 bits are already in use, another 8-bit shift would lose them.
      if (value >> 56 != 0) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(raw[i]);
    }
    return value;
  }
  std::uint64_t value = 0;
  bool any = false;
  for (char c : raw) {
    if (c == ' ' && !any) continue;
    if (c == '\0' || c == ' ') break;
    // If any of the top 3 bits is set, multiplying by 8 would overflow 64 bits.
    if (c < '0' || c > '7' || value >> 60 != 0) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return value;
}

// The stored sum must equal the unsigned sum of all 512 bytes, with the 8 checksum bytes
// themselves counted as spaces (8 × 32 = 256). An unreadable stored value fails the header.
bool checksum_ok(std::string_view header) {
  const auto stored = number_field(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

// The caller treats a zero block as the end of the archive, and checks for it before checksum_ok.
bool all_zero(std::string_view block) {
  for (char c : block)
    if (c != '\0') return false;
  return true;
}

// The entry's name as a path relative to the folder, or a reason.
std::expected<fs::path, std::string> safe_relative(const std::string& name) {
  // Names cut from header fields stop at their first NUL, but a pax path value can still carry
  // one.
  if (name.empty() || name.find('\0') != std::string::npos) return std::unexpected(std::string("un nombre vacío"));
  if (name.front() == '/') return std::unexpected(fmt::format("una ruta absoluta ({})", name));
  fs::path relative;
  std::size_t start = 0;
  // Splits on '/', dropping empty and "." parts and refusing any "..", even one that would stay
  // inside. "./a//b/" becomes "a/b", and "./" becomes an empty path. Using <= lets a trailing
  // slash produce one empty last part, which is then skipped.
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::unexpected(fmt::format("una ruta que sale de la carpeta ({})", name));
    if (!part.empty() && part != ".") relative /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return relative;
}

// A whole decimal number: digits only, at least one, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  // The bound check refuses the digit that would pass UINT64_MAX, before multiplying.
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// pax records: "<length> <key>=<value>\n"..., where <length> counts the
// whole record, itself and the line feed included. Anything else (a length
// that is not a number or does not end where the record does, a record
// without "=", a size that is not a number) refuses the whole header: read
// loosely, it could make the archive's next entry something else.
bool read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link,
              std::optional<std::uint64_t>& size) {
  // Each pass takes one record. For "16 path=foo/bar\n", space is 2 and length is 16, so the
  // record is the 12 bytes "path=foo/bar". Keys other than path, linkpath and size are read and
  // ignored.
  while (!data.empty()) {
    const auto space = data.find(' ');
    if (space == std::string_view::npos) return false;
    const auto length = decimal(data.substr(0, space));
    // The length must reach past the space and stay inside the data. It must also end on the line
    // feed, which keeps the record's own count (length - space - 2) from going negative.
    if (!length || *length > data.size() || *length <= space + 1 || data[*length - 1] != '\n') return false;
    const auto record = data.substr(space + 1, *length - space - 2);
    const auto eq = record.find('=');
    // A record with no key, as in "=x", is refused like one with no '='.
    if (eq == std::string_view::npos || eq == 0) return false;
    const auto key = record.substr(0, eq);
    const std::string value(record.substr(eq + 1));
    // An empty value takes back what an earlier record said: the entry's
    // own header field counts again.
    if (key == "path") path = value.empty() ? std::nullopt : std::optional(value);
    if (key == "linkpath") link = value.empty() ? std::nullopt : std::optional(value);
    if (key == "size") {
      if (value.empty()) {
        size = std::nullopt;
      } else if (const auto n = decimal(value)) {
        size = *n;
      } else {
        return false;
      }
    }
    // The next record starts right after this one's line feed.
    data.remove_prefix(*length);
  }
  return true;
}

// Writes entries beneath root_ using paths that safe_relative has already accepted. make_parents
// has to run before file, folder or link, because those three call open, mkdir or symlink on just
// the final name.
class Unpacker {
 public:
  explicit Unpacker(fs::path root) : root_(std::move(root)) {}

  // Makes the folders leading to `relative`, refusing to pass through
  // anything that is not a plain folder made by this archive.
  std::expected<void, std::string> make_parents(const fs::path& relative) {
    fs::path at = root_;
    for (const auto& part : relative.parent_path()) {
      at /= part;
      std::error_code ec;
      // symlink_status does not follow the last component. A link planted by an earlier entry
      // therefore shows up as a non-folder and stops the walk, instead of being traversed.
      const auto status = fs::symlink_status(at, ec);
      if (status.type() == fs::file_type::not_found) {
        // The 0755 is still reduced by the umask; folders are not chmod-ed afterwards.
        if (::mkdir(at.c_str(), 0755) != 0)
          return std::unexpected(fmt::format("no se pudo crear {} ({})", at.string(), std::strerror(errno)));
      } else if (status.type() != fs::file_type::directory) {
        return std::unexpected(fmt::format("el paquete contiene una ruta que pasa por algo que no es una carpeta ({})",
                                           relative.string()));
      }
    }
    return {};
  }

  // O_EXCL makes a second entry with the same name fail instead of overwriting. O_NOFOLLOW refuses
  // the open when the final component is a symbolic link.
  std::expected<void, std::string> file(const fs::path& relative, std::string_view data, std::uint64_t mode) {
    const fs::path at = root_ / relative;
    // Only whether any execute bit is set matters: 04755 becomes 0755, 0600 becomes 0644.
    const mode_t perms = (mode & 0111) != 0 ? 0755 : 0644;
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    if (fd < 0)
      return std::unexpected(fmt::format("no se pudo escribir {} ({})", relative.string(), std::strerror(errno)));
    std::size_t done = 0;
    while (done < data.size()) {
      const auto n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte write also ends the loop as a failure, so it cannot spin.
      if (n <= 0) {
        // errno is saved before close, which may change it.
        const int saved = errno;
        ::close(fd);
        return std::unexpected(fmt::format("no se pudo escribir {} ({})", relative.string(), std::strerror(saved)));
      }
      done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, perms);  // the umask must not take the execute bit away
    if (::close(fd) != 0)
      return std::unexpected(fmt::format("no se pudo escribir {} ({})", relative.string(), std::strerror(errno)));
    return {};
  }

  std::expected<void, std::string> folder(const fs::path& relative) {
    const fs::path at = root_ / relative;
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    // An existing folder is accepted, whether make_parents made it for an earlier entry or the
    // archive lists it twice. Anything else at that name makes mkdir fail.
    if (status.type() == fs::file_type::directory) return {};
    if (::mkdir(at.c_str(), 0755) != 0)
      return std::unexpected(fmt::format("no se pudo crear {} ({})", relative.string(), std::strerror(errno)));
    return {};
  }

  std::expected<void, std::string> link(const fs::path& relative, const std::string& target) {
    // Only absolute targets are refused here. Targets with ".." are written now and judged by
    // check_links.
    if (target.empty() || target.front() == '/')
      return std::unexpected(fmt::format("el paquete contiene un enlace a una ruta absoluta ({})", relative.string()));
    // symlink fails when the name already exists, so a repeated link name stops the unpacking.
    if (::symlink(target.c_str(), (root_ / relative).c_str()) != 0)
      return std::unexpected(
          fmt::format("no se pudo crear el enlace {} ({})", relative.string(), std::strerror(errno)));
    return {};
  }

  // Once everything is in place: every link must resolve inside the folder
  // (links made later may change where earlier ones lead, so only now).
  std::expected<void, std::string> check_links() const {
    std::error_code ec;
    // Both sides of the later comparison must be canonical, or a root reached through a link would
    // make every target look outside it.
    const fs::path root = fs::canonical(root_, ec);
    if (ec) return std::unexpected(fmt::format("no se pudo revisar {} ({})", root_.string(), ec.message()));
    // recursive_directory_iterator does not follow links to folders by default, so each link is
    // seen once, as an entry, and never walked into.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_symlink(ec)) continue;
      // The target is resolved from the link's own folder, following any further links. Example:
      // root/a/l pointing to ../../x resolves beside root, so rel becomes "../x" and the link is
      // refused.
      const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / fs::read_symlink(it->path(), ec), ec);
      const auto rel = resolved.lexically_relative(root);
      // rel comes out empty when no relative path exists, and ec catches a link that cannot be
      // read or resolved. Both count as outside. A link to the root itself gives ".", which is
      // accepted.
      if (ec || rel.empty() || *rel.begin() == "..")
        return std::unexpected(fmt::format("el paquete contiene un enlace que sale de la carpeta ({})",
                                           it->path().lexically_relative(root).string()));
    }
    // An error from iterating itself ends the loop with ec set, and is reported here.
    if (ec) return std::unexpected(fmt::format("no se pudo revisar {} ({})", root_.string(), ec.message()));
    return {};
  }

 private:
  fs::path root_;
};

}  // namespace

std::expected<void, std::string> unpack_tar(std::string_view archive, const fs::path& target) {
  const auto damaged = [] { return std::unexpected(std::string("el paquete está dañado")); };
  const auto refused = [](const std::string& why) {
    return std::unexpected(fmt::format("el paquete contiene {}", why));
  };
  Unpacker out(target);
  std::optional<std::string> long_name, long_link;
  std::optional<std::uint64_t> pax_size;
  std::size_t pos = 0;
  bool ended = false;
  // Each pass needs one full header block. Data that is too short is caught at the size check.
  while (pos + kBlock <= archive.size()) {
    const auto header = archive.substr(pos, kBlock);
    pos += kBlock;
    // The first zero block ends the archive; a second one is not looked for, and anything after it
    // is ignored.
    if (all_zero(header)) {
      ended = true;
      break;
    }
    if (!checksum_ok(header)) return damaged();
    auto size = number_field(header, 124, 12);
    if (!size) return damaged();
    // A pax size replaces the size of the very next header, whatever its type, and is then
    // cleared.
    if (pax_size) size = std::exchange(pax_size, std::nullopt);
    // pos never passes archive.size(), so this subtraction cannot wrap.
    if (*size > archive.size() - pos) return damaged();
    const auto data = archive.substr(pos, static_cast<std::size_t>(*size));
    // The position moves to the next block boundary: size 1000 advances 1024. It is clamped when
    // the final padding block is cut short.
    pos += static_cast<std::size_t>((*size + kBlock - 1) / kBlock * kBlock);
    if (pos > archive.size()) pos = archive.size();

    const char type = header[156];
    // GNU long names ('L') and long link targets ('K') are cut at their first NUL. They stay
    // pending until the next entry that is not an extension.
    if (type == 'L' || type == 'K') {
      std::string value(data);
      if (const auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
      (type == 'L' ? long_name : long_link) = std::move(value);
      continue;
    }
    if (type == 'x') {
      if (!read_pax(data, long_name, long_link, pax_size)) {
        return std::unexpected(std::string("el paquete está dañado: una cabecera extendida no es válida"));
      }
      continue;
    }
    // Global pax headers are skipped entirely, so their records change nothing.
    if (type == 'g') continue;

    std::string name = field(header, 0, 100);
    // The prefix is only joined under the POSIX magic "ustar" NUL with version "00". Prefix "a/b"
    // and name "c" give "a/b/c".
    if (field(header, 257, 6) == "ustar") {
      const auto prefix = field(header, 345, 155);
      if (!prefix.empty() && header.substr(257, 8) == std::string_view("ustar\0"
                                                                       "00",
                                                                       8))
        name = prefix + "/" + name;
    }
    // A long or pax name replaces the whole ustar name, prefix included.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link_target = field(header, 157, 100);
    if (long_link) link_target = *std::exchange(long_link, std::nullopt);

    auto relative = safe_relative(name);
    if (!relative) return refused(relative.error());
    // Only an empty folder name such as "./" or "." is skipped; an empty name of any other type is
    // refused.
    if (relative->empty()) {
      if (type == '5') continue;  // the archive's own top folder, "./"
      return refused(std::string("un nombre vacío"));
    }
    if (auto ok = out.make_parents(*relative); !ok) return std::unexpected(ok.error());
    // An unreadable mode falls back to 0644, which has no execute bit, so the file is written as
    // 0644.
    const auto mode = number_field(header, 100, 8).value_or(0644);
    std::expected<void, std::string> done;
    switch (type) {
      // '\0' (old archives) and '7' (contiguous file) are written as plain files.
      case '0':
      case '\0':
      case '7':
        done = out.file(*relative, data, mode);
        break;
      case '5':
        done = out.folder(*relative);
        break;
      case '2':
        done = out.link(*relative, link_target);
        break;
      case '1':
        return refused(fmt::format("un enlace duro ({})", name));
      // This covers devices, pipes and every other type letter.
      default:
        return refused(fmt::format("una entrada de un tipo no admitido ({})", name));
    }
    if (!done) return std::unexpected(done.error());
  }
  // If no zero block was found, the archive must have been used up exactly: left-over bytes
  // shorter than a header mean it was cut short.
  if (!ended && pos < archive.size()) return damaged();
  // Every entry is in place at this point, so no later link can change where an earlier one
  // resolves.
  if (auto ok = out.check_links(); !ok) return std::unexpected(ok.error());
  return {};
}

}  // namespace quenvar::update
