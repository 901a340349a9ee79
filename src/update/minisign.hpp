#pragma once
// Checking a package against a minisign signature, with libsodium.
//
// Public key (base64 of the key file's two lines; its key line is the base64
// of "Ed", an 8-byte key id and the 32-byte Ed25519 key). Signature file:
// an untrusted comment, the base64 of the algorithm ("ED": the signature is
// over the BLAKE2b-512 hash of the file; "Ed": over the file itself), the
// key id and the 64-byte signature, a line "trusted comment: <text>", and the
// base64 of the 64-byte signature of (signature ‖ text). Every part is
// checked: the key id, the algorithm, the package's signature and the trusted
// comment's; there is no way to accept a package that fails any of them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// `encoded`: the key file in base64 (as the program carries it).
std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded);
// `line`: the key line alone (the base64 of 42 bytes).
std::expected<PublicKey, std::string> parse_public_key_line(std::string_view line);

// Checks `data` against `signature_file` (the text of a .minisig file) with
// `key`. Returns the trusted comment on success; a Spanish reason otherwise.
std::expected<std::string, std::string> verify_minisign(std::string_view data, std::string_view signature_file,
                                                        const PublicKey& key);

// The version a trusted comment names: the field "version:<text>" among
// fields separated by tabs or spaces, as the release step signs it
// ("timestamp:… file:quenvar-1.4.0.tar version:1.4.0"). nullopt when there
// is none or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// Standard base64 decoding (padding required, no line breaks); nullopt-like
// failure as an empty expected error.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace quenvar::update
