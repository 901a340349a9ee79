/*
 * Checks minisign signature verification. A public key is parsed from its base64 form.
 * verify_minisign takes the data, the signature text and that key, and returns either the trusted
 * comment or an error message in Spanish. signed_version then pulls the version out of such a
 * comment. Signatures come from the test SigningKey helper, which can sign in the prehashed "ED"
 * form and the legacy "Ed" form, and, when it is configured, from the minisign program itself. The
 * cases cover tampering with each part of a signature, reading its lines exactly, and the key
 * carried in the code.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "update/update_config.hpp"
#include "update_world.hpp"

namespace quenvar::update {
namespace {

using testing::SigningKey;

// Over 5000 bytes long, so the byte flipped at offset 2500 lies well inside the data.
const std::string kData = "contenido del paquete\n" + std::string(5000, 'x');

// .value() throws if the helper's key fails to parse, which fails the test.
PublicKey key_of(const SigningKey& key) { return parse_public_key(key.public_key_b64()).value(); }

TEST(MinisignTest, AcceptsBothAlgorithmsAndGivesTheTrustedComment) {
  SigningKey key;
  // "ED" signs a hash of the data and "Ed" the data itself; both must verify and return the
  // trusted comment.
  for (const char* algorithm : {"ED", "Ed"}) {
    const auto result = verify_minisign(kData, key.sign(kData, algorithm, "version:1.0.13"), key_of(key));
    ASSERT_TRUE(result.has_value()) << algorithm << ": " << result.error();
    EXPECT_EQ(*result, "version:1.0.13");
  }
}

TEST(MinisignTest, SignedVersionIsTheOneVersionFieldOfTheTrustedComment) {
  // Exactly one whole "version:" field, separated by a tab or a space, yields a version; a
  // missing, empty or repeated field, or one that only ends in "version:", gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"timestamp:1700000000\tfile:quenvar-1.4.0.tar\tversion:1.4.0", "1.4.0"},
      {"file:quenvar.tar version:2.0.0-rc.1", "2.0.0-rc.1"},
      {"version:1.0.0", "1.0.0"},
      {"timestamp:1700000000\tfile:quenvar.tar", std::nullopt},
      {"version:", std::nullopt},
      {"version:1.0.0 version:1.0.1", std::nullopt},
      {"subversion:1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

TEST(MinisignTest, RefusesEveryTamperedPart) {
  SigningKey key, other;
  std::string flipped = kData;
  flipped[2500] ^= 0x01;
  const std::string good = key.sign(kData);
  std::string edited_comment = good;
  // The default signature's trusted comment holds this timestamp; changing one digit must break
  // the signature that covers the comment.
  edited_comment.replace(edited_comment.find("timestamp:1700000000"), 20, "timestamp:1700000001");

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    PublicKey key;
    const char* reason;
  };
  // Each case must fail with an error that contains its reason text; a key mismatch is reported
  // separately from a bad signature.
  const Case cases[] = {
      {"one byte changed", flipped, good, key_of(key), "la firma del paquete no es válida"},
      {"one byte changed (legacy)", flipped, key.sign(kData, "Ed"), key_of(key), "la firma del paquete no es válida"},
      {"another key", kData, other.sign(kData), key_of(key), "el paquete está firmado con otra clave"},
      {"unknown algorithm", kData, key.sign(kData, "EX"), key_of(key), "algoritmo desconocido"},
      {"edited trusted comment", kData, edited_comment, key_of(key), "comentario de confianza no es válida"},
      {"cut short", kData, good.substr(0, good.find("trusted comment")), key_of(key), "no tiene el formato esperado"},
      {"not base64", kData, "untrusted comment: x\n%%%%\ntrusted comment: a\n%%%%\n", key_of(key),
       "no tiene el formato esperado"},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.what << ": " << result.error();
  }
}

// The file is read line by line exactly as it is written: the trusted
// comment is every byte after its prefix up to the line feed, blanks
// included, and nothing else may stand around the four lines.
TEST(MinisignTest, TheLinesAreReadExactlyAsWritten) {
  SigningKey key;
  const std::string good = key.sign(kData, "ED", "version:1.0.13");
  const std::string blank_signed = key.sign(kData, "ED", "version:1.0.13 ");
  // Inserts a space right after the signed comment; 14 is the length of "version:1.0.13".
  const auto with_blank = [&] {
    std::string text = good;
    text.insert(text.find("version:1.0.13") + 14, " ");
    return text;
  };
  std::string crlf;
  // Rewrites every LF as CRLF.
  for (const char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* what;
    std::string signature;
    std::optional<std::string> comment;  // nullopt: refused
  } cases[] = {
      {"as minisign writes it", good, "version:1.0.13"},
      {"without the last line feed", good.substr(0, good.size() - 1), "version:1.0.13"},
      {"a comment signed with a blank at its end", blank_signed, "version:1.0.13 "},
      {"a blank added after the signed comment", with_blank(), std::nullopt},
      {"a tab added after the signed comment", good.substr(0, good.find("version:1.0.13") + 14) + "\t" +
                                                    good.substr(good.find("version:1.0.13") + 14),
       std::nullopt},
      {"line ends of another system", crlf, std::nullopt},
      {"a fifth line", good + "otra línea\n", std::nullopt},
      {"an empty line at the end", good + "\n", std::nullopt},
      {"no untrusted comment line", good.substr(good.find('\n') + 1), std::nullopt},
      {"an untrusted comment without its prefix", "comentario" + good.substr(good.find('\n')), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(kData, c.signature, key_of(key));
    if (c.comment) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      EXPECT_EQ(*result, *c.comment) << c.what;
    } else {
      EXPECT_FALSE(result.has_value()) << c.what;
    }
  }
}

TEST(MinisignTest, TheCarriedKeyIsAMinisignKeyFile) {
  EXPECT_EQ(kPublicKey.size(), 152u);
  const auto key = parse_public_key(kPublicKey);
  ASSERT_TRUE(key.has_value()) << key.error();
  // key_id_text prints the key id in hex; the expected text is the id of the carried key.
  EXPECT_EQ(key_id_text(key->key_id), "48DF6DEAE55D2287");
  // Valid base64 that is not a key file is refused.
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5").has_value());
}

#ifdef QUENVAR_TEST_MINISIGN
// Signatures made by the minisign program itself pass, in both of its forms.
TEST(MinisignTest, AgreesWithTheMinisignProgram) {
  quenvar::testing::TempDir dir;
  const std::string d = dir.path().string();
  quenvar::testing::write_text(dir / "paquete.tar", kData);
  const std::string minisign = QUENVAR_TEST_MINISIGN;
  // -G -W creates a key pair without a password; the two signing calls below differ only in -l,
  // which makes the legacy form.
  ASSERT_EQ(quenvar::testing::shell(minisign + " -G -W -p " + d + "/k.pub -s " + d + "/k.key >/dev/null 2>&1").code, 0);
  ASSERT_EQ(quenvar::testing::shell(minisign + " -S -s " + d + "/k.key -m " + d + "/paquete.tar -x " + d +
                                    "/ED.sig -t 'version:1.0.13' >/dev/null 2>&1")
                .code,
            0);
  ASSERT_EQ(quenvar::testing::shell(minisign + " -S -l -s " + d + "/k.key -m " + d + "/paquete.tar -x " + d +
                                    "/Ed.sig -t 'version:1.0.13' >/dev/null 2>&1")
                .code,
            0);
  // parse_public_key takes the whole key file in base64, so the .pub text is encoded first.
  const auto key = parse_public_key(testing::encode_base64(quenvar::testing::read_text(dir / "k.pub")));
  ASSERT_TRUE(key.has_value()) << key.error();
  for (const char* sig : {"ED.sig", "Ed.sig"}) {
    const auto result = verify_minisign(kData, quenvar::testing::read_text(dir / sig), *key);
    ASSERT_TRUE(result.has_value()) << sig << ": " << result.error();
    EXPECT_EQ(*result, "version:1.0.13");
    std::string flipped = kData;
    // Flips one bit of the first byte; both forms must then be refused.
    flipped[0] ^= 0x20;
    EXPECT_FALSE(verify_minisign(flipped, quenvar::testing::read_text(dir / sig), *key).has_value()) << sig;
  }
}
#endif

}  // namespace
}  // namespace quenvar::update
