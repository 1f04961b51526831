// The server key file: its fixed DER layout, making a key on first start, reading it back, and
// refusing damaged documents without replacing them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sodium.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/net/modsync/offer/hex.hpp"
#include "brenvik/net/modsync/offer/server_key.hpp"
#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace brenvik::net::modsync {
namespace {

using testkit::hex;

// The first key pair of RFC 8032's Ed25519 test vectors.
constexpr std::string_view rfc_seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view rfc_public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// `text` must be 64 hex digits: the copy writes as many bytes as they decode to, into an array of
// 32.
std::array<std::uint8_t, 32> array32(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  const auto bytes = hex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The seed takes bytes 16 to 47 and the public key bytes 51 to 82, with a 16-byte head before and
// three bytes between: 16 + 32 + 3 + 32 = 83. The tests below flip single bytes by these
// positions.
std::vector<std::uint8_t> golden_document() {
  return hex(std::string("3051020101300506032b657004220420") + std::string(rfc_seed) + "812100" +
                  std::string(rfc_public));
}

TEST(Hex32, Digits) {
  std::array<std::uint8_t, 32> bytes{};
  EXPECT_EQ(hex32(bytes), std::string(64, '0'));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::string hex = hex32(bytes);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_TRUE(hex.starts_with("000102"));
  EXPECT_TRUE(hex.ends_with("1d1e1f"));
  bytes.fill(0xAB);
  // The two unlike halves of `F0` show that the high digit comes first, and the expected text
  // shows that letters are lowercase.
  bytes[31] = 0xF0;
  EXPECT_EQ(hex32(bytes), "abababababababababababababababababababababababababababababababf0");
}

TEST(ServerKeyDocument, GoldenBytes) {
  const ServerKey key = server_key_from_seed(array32(rfc_seed));
  EXPECT_EQ(hex32(key.public_key), rfc_public);
  const ServerKeyDocument document = encode_server_key_document(key);
  const auto golden = golden_document();
  ASSERT_EQ(golden.size(), 83u);
  EXPECT_TRUE(std::equal(document.begin(), document.end(), golden.begin(), golden.end()));
  const auto decoded = decode_server_key_document(golden);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().full();
  EXPECT_EQ(decoded->seed, key.seed);
  EXPECT_EQ(decoded->public_key, key.public_key);
  EXPECT_EQ(decoded->signing, key.signing);
}

TEST(ServerKeyDocument, RefusesEveryOtherForm) {
  const auto golden = golden_document();
  const std::string seed(rfc_seed), pub(rfc_public);
  auto other_public = golden;
  // Byte 82 is the last of the public key, and byte 20 below lies in the seed. Both documents stay
  // well formed, so only deriving the public key again from the seed can find the mismatch.
  other_public[82] ^= 1;
  auto other_seed = golden;
  other_seed[20] ^= 1;
  auto with_tail = golden;
  with_tail.push_back(0);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  // A document one byte short is a wrong encoding, while one byte too many gets a reason of its
  // own. The reasons are compared in full, so rewording a message in the decoder breaks this
  // table.
  const Case cases[] = {
      {{}, "wrong encoding"},
      {std::vector<std::uint8_t>(golden.begin(), golden.end() - 1), "wrong encoding"},
      {with_tail, "bytes after the key document"},
      // Version 1: no public key.
      {hex("302e020100300506032b657004220420" + seed), "version 1 document without the public key"},
      {hex("3051020102300506032b657004220420" + seed + "812100" + pub), "wrong version"},
      // X25519 (1.3.101.110) in place of Ed25519.
      {hex("3051020101300506032b656e04220420" + seed + "812100" + pub), "not an Ed25519 key"},
      // An algorithm with parameters.
      {hex("3053020101300706032b6570050004220420" + seed + "812100" + pub), "not an Ed25519 key"},
      {hex("3050020101300506032b65700421041f" + seed.substr(2) + "812100" + pub),
       "the private key is not 32 bytes"},
      {hex("3050020101300506032b657004220420" + seed + "8120" + pub), "the public key is not 32 bytes"},
      {hex("3051020101300506032b657004220420" + seed + "822100" + pub), "wrong encoding"},
      {hex("308151020101300506032b657004220420" + seed + "812100" + pub), "wrong encoding"},
      {other_public, "the public key does not belong to the private key"},
      {other_seed, "the public key does not belong to the private key"},
  };
  for (const auto& c : cases) {
    const auto key = decode_server_key_document(c.bytes);
    ASSERT_FALSE(key.has_value()) << c.reason;
    EXPECT_EQ(key.error().message(), c.reason);
  }
}

TEST(ServerKeyFile, MadeOnFirstStartAndReadBack) {
  testkit::TempDir dir;
  const auto path = dir / "data/brenvik-ostrave/server.key";
  core::log::set_filter(core::log::parse_filter("", core::log::Level::info));
  core::log::CaptureSink sink;
  const auto first = load_or_make_server_key(path);
  ASSERT_TRUE(first.has_value()) << first.error().full();
  EXPECT_TRUE(sink.contains("server key made: " + path.string()));
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].target, "brenvik_net::modsync::offer");

  const auto bytes = core::read_file(path);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 83u);
  const ServerKeyDocument document = encode_server_key_document(**first);
  // This form of std::equal takes for granted that the second range is long enough, which the
  // check for 83 bytes above ensures.
  EXPECT_TRUE(std::equal(document.begin(), document.end(), bytes->begin()));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write the file, since it holds
  // the private seed as plain bytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

  // The key read back signs what its public key verifies.
  const std::string message = "hello";
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()),
                       message.size(), (*first)->signing.data());
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const std::uint8_t*>(message.data()),
                                        message.size(), (*first)->public_key.data()),
            0);

  // Cleared so that the check at the end sees the second load alone: reading an existing key logs
  // nothing.
  sink.clear();
  const auto second = load_or_make_server_key(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(server_key_fingerprint(**second), server_key_fingerprint(**first));
  EXPECT_EQ((*second)->seed, (*first)->seed);
  EXPECT_TRUE(sink.records().empty());
}

TEST(ServerKeyFile, StaleTemporaryFileDoesNotLoosenTheMode) {
  testkit::TempDir dir;
  const auto path = dir / "server.key";
  // The mode passed to `open` counts only when the file is created. Writing into a leftover `.tmp`
  // with mode 0666 would keep that mode, and the key could end up readable by every user. The
  // leftover must not decide the mode, so the finished file has to be 0600.
  dir.write("server.key.tmp", "old");
  ::chmod((path.string() + ".tmp").c_str(), 0666);
  ASSERT_TRUE(load_or_make_server_key(path).has_value());
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServerKeyFile, FingerprintIsTheHashOfThePublicKey) {
  const ServerKey key = server_key_from_seed(array32(rfc_seed));
  // The fingerprint is the SHA-256 of the 32 raw key bytes, written as hex. It is neither the
  // key's own hex nor a hash of that text.
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), key.public_key.data(), key.public_key.size());
  EXPECT_EQ(server_key_fingerprint(key), hex32(digest));
  EXPECT_NE(server_key_fingerprint(key), hex32(key.public_key));
}

TEST(ServerKeyFile, DamagedFilesAreRefusedAndKept) {
  testkit::TempDir dir;
  const std::string seed(rfc_seed);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  auto mismatched = golden_document();
  // Byte 60 is in the public key, so the document is well formed but its two keys do not belong
  // together.
  mismatched[60] ^= 0x40;
  // An empty file counts as damaged and not as absent, so it does not lead to a new key.
  const Case cases[] = {
      {"empty.key", {}},
      {"v1.key", hex("302e020100300506032b657004220420" + seed)},
      {"x25519.key", hex("3051020101300506032b656e04220420" + seed + "812100" + std::string(rfc_public))},
      {"mismatch.key", mismatched},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.name, c.bytes);
    const auto key = load_or_make_server_key(path);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_TRUE(key.error().message().starts_with(path.string() + ": not a server key: ")) << key.error().message();
    // The bytes on disk must stay as they were: a new key written over them would change the
    // server's fingerprint and destroy what might still be repaired.
    EXPECT_EQ(*core::read_file(path), c.bytes) << c.name;
  }
}

TEST(ServerKeyFile, UnreadableKeyPathIsAnErrorNotANewKey) {
  testkit::TempDir dir;
  // A folder in the key's place exists but cannot be read as a file. A failed read must not pass
  // for a first start, so it is handed on as an error that names the path.
  std::filesystem::create_directories(dir / "server.key");
  const auto key = load_or_make_server_key(dir / "server.key");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), (dir / "server.key").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "server.key"));
}

TEST(ServerKeyFile, ADanglingSymbolicLinkIsRefusedAndKept) {
  testkit::TempDir dir;
  const std::filesystem::path path = dir / "server.key";
  // Opening a dangling link reports a missing file, just as on a first start, so the link itself
  // has to be looked at. The key must not appear at the target, nor may the link be replaced.
  std::filesystem::create_symlink(dir / "keys/elsewhere.key", path);
  const auto key = load_or_make_server_key(path);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), path.string() + ": a symbolic link to a missing file; the server key is not made there");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
  EXPECT_FALSE(std::filesystem::exists(dir / "keys/elsewhere.key"));
  // A link to an existing key is followed as before.
  ASSERT_TRUE(load_or_make_server_key(dir / "real.key").has_value());
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir / "real.key", path);
  EXPECT_TRUE(load_or_make_server_key(path).has_value());
}

TEST(ServerKeyFile, FolderThatCannotBeMadeIsAnError) {
  testkit::TempDir dir;
  // A regular file stands where a folder is needed, so `file/sub` cannot be made. Here the
  // system's error is part of `message()` itself, and the check leaves its number open.
  dir.write("file", "x");
  const auto key = load_or_make_server_key(dir / "file/sub/server.key");
  ASSERT_FALSE(key.has_value());
  EXPECT_NE(key.error().message().find("(os error"), std::string::npos) << key.error().full();
}

}  // namespace
}  // namespace brenvik::net::modsync
