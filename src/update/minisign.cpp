/*
 * Checks a package against a minisign signature with libsodium and reads the key and signature
 * files. verify_minisign splits the signature file into four lines and decodes the second. It
 * compares that line's key id with the key's and checks the package signature by the algorithm its
 * first two bytes name. It then checks the global signature over the package signature followed by
 * the trusted comment, and returns that comment.
 */
#include "update/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quenvar::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A decoded key line is two algorithm bytes, the 8-byte key id and the 32-byte Ed25519 key, 42
// bytes in all; a signature line is the same with a 64-byte signature, 74 bytes.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The static runs sodium_init once, even under concurrent first calls; a result of 1 (already set
// up) also counts as ready.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// A final line feed adds no empty last line, but blank lines in the middle are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The four lines of a signature file exactly as they are written, each ended
// by a line feed (the last one may lack it). Nothing is trimmed: the trusted
// comment is signed byte for byte, blanks at its end included.
std::optional<std::array<std::string_view, 4>> signature_lines(std::string_view text) {
  // One final line feed is allowed. After removing it, the text must hold exactly three more: each
  // of the first three lines finds one and the fourth finds none, otherwise the file is rejected.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::array<std::string_view, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto nl = text.find('\n');
    if ((nl == std::string_view::npos) != (i + 1 == lines.size())) return std::nullopt;
    lines[i] = text.substr(0, nl);
    if (nl != std::string_view::npos) text.remove_prefix(nl + 1);
  }
  if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  return lines;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("no se pudo iniciar la biblioteca criptográfica"));
  // Every 4 base64 characters give at most 3 bytes, and the 3 extra bytes cover lengths that are
  // not a multiple of 4; for example, 56 characters get a 45-byte buffer and decode to 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and the end check turns an early stop at an invalid character into
  // a failure instead of a shorter result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("texto en base64 no válido"));
  out.resize(length);
  return out;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t start = 0;
  // The last field ends at the text's end, after which `start` passes the size and the loop stops;
  // consecutive separators only give empty fields, which never match.
  while (start <= trusted_comment.size()) {
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kField)) {
      if (found) return std::nullopt;
      found = std::string(field.substr(kField.size()));
    }
    start = end + 1;
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  std::string text;
  // Bytes are written from last to first: a key id of bytes 01 02 … 08 prints as 0807060504030201.
  for (std::size_t i = key_id.size(); i-- > 0;) text += fmt::format("{:02X}", key_id[i]);
  return text;
}

std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line) {
  auto raw = decode_base64(trim_line_end(line));
  if (!raw || raw->size() != kKeyLineBytes || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("la clave pública de las actualizaciones no es válida"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded) {
  auto file = decode_base64(encoded);
  if (!file) return std::unexpected(std::string("la clave pública de las actualizaciones no es válida"));
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return std::unexpected(std::string("la clave pública de las actualizaciones no es válida"));
  return parse_public_key_line(lines[1]);
}

std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature_file,
                                                        const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected(std::string("no se pudo iniciar la biblioteca criptográfica"));
  const auto parsed = signature_lines(signature_file);
  if (!parsed) return std::unexpected(std::string("la firma del paquete no tiene el formato esperado"));
  const auto& lines = *parsed;

  const auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != kSignatureBytes)
    return std::unexpected(std::string("la firma del paquete no tiene el formato esperado"));
  const std::string_view algorithm(sig->data(), 2);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::array<unsigned char, 8> signer{};
  std::memcpy(signer.data(), sig->data() + 2, signer.size());
  if (signer != key.key_id)
    return std::unexpected(fmt::format("el paquete está firmado con otra clave ({} en lugar de {})",
                                       key_id_text(signer), key_id_text(key.key_id)));

  int rc = -1;
  // For ED the signed message is the unkeyed BLAKE2b hash of the package at crypto_generichash's
  // largest size, 64 bytes.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else if (algorithm == "Ed") {
    rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  } else {
    return std::unexpected(std::string("la firma del paquete usa un algoritmo desconocido"));
  }
  if (rc != 0) return std::unexpected(std::string("la firma del paquete no es válida"));

  // The comment is used exactly as written after its prefix, since the global signature covers it
  // byte for byte.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("la firma del comentario de confianza no es válida"));
  // The global signature covers the 64-byte package signature followed by the comment, so the
  // comment cannot be paired with another signature.
  std::string signed_part(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("la firma del comentario de confianza no es válida"));
  return std::string(comment);
}

}  // namespace quenvar::update
