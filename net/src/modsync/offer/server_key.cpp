/*
 * Makes, stores and loads the server's Ed25519 key. load_or_make_server_key writes a new key file
 * if there is none, then reads the file back in either case, so a new key passes the same checks
 * as an old one. The file is a DER document with the seed and the public key: the encoder joins
 * fixed bytes and keys, while the decoder takes the document apart element by element. The signing
 * key is not stored but derived again from the seed on each load.
 */
#include "brenvik/net/modsync/offer/server_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sodium.h>

#include "brenvik/core/files.hpp"
#include "brenvik/net/modsync/offer/hex.hpp"

namespace brenvik::net::modsync {
namespace {

using core::Result;

// The document up to the seed, and the bytes between the seed and the public key.
constexpr std::array<std::uint8_t, 16> document_head = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                        0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// The decoder checks the same layout: tag 0x81, a length of 33, and a 0x00 in front of the 32 key
// bytes.
constexpr std::array<std::uint8_t, 3> public_key_head = {0x81, 0x21, 0x00};
constexpr std::array<std::uint8_t, 3> ed25519_oid = {0x2B, 0x65, 0x70};  // 1.3.101.112

// One DER element: its tag and its content, read from the bytes present alone.
struct Element {
  // The content is a view into the bytes being parsed and must not outlive them.
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
};

// Reads one element from the front of `bytes` (definite lengths of up to two length bytes).
Result<Element> next_element(std::span<const std::uint8_t>& bytes) {
  // A refusal leaves `bytes` as it was, because the span moves past the element only at the end.
  const auto bad = [] { return core::fail("wrong encoding"); };
  if (bytes.size() < 2) return bad();
  Element element{bytes[0], {}};
  std::size_t length = bytes[1];
  std::size_t head = 2;
  // The low seven bits say how many length bytes follow, high byte first: 0x82 0x01 0x00 is a
  // length of 256. 0x81 0x21 is refused below, since 33 fits the one-byte form.
  if (length == 0x81 || length == 0x82) {
    const std::size_t count = length & 0x7F;
    if (bytes.size() < 2 + count) return bad();
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | bytes[2 + i];
    // DER writes every length in its shortest form.
    if (length < 0x80 || (count == 2 && length < 0x100)) return bad();
    head += count;
  } else if (length > 0x7F) {
    // Reached by 0x80, the indefinite length that DER does not allow, and by 0x83 and above.
    return bad();
  }
  // head is known to be within the bytes here, so the subtraction cannot wrap.
  if (bytes.size() - head < length) return bad();
  element.content = bytes.subspan(head, length);
  bytes = bytes.subspan(head + length);
  return element;
}

// The element is already taken off `bytes` when its tag turns out wrong, so a caller cannot try
// another tag on the same span.
Result<Element> expect_element(std::span<const std::uint8_t>& bytes, std::uint8_t tag) {
  const Element element = BRENVIK_TRY(next_element(bytes));
  if (element.tag != tag) return core::fail("wrong encoding");
  return element;
}

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// 32 bytes from the system's preferred generator, else from /dev/urandom.
bool system_random(std::span<std::uint8_t> out) {
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so it is
  // repeated until the span is full. Any other failure leads to the device file.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == out.size()) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Starts over, replacing whatever getrandom had filled in.
  filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled == out.size();
}

Result<void> make_server_key(const std::filesystem::path& path) {
  std::array<std::uint8_t, 32> seed{};
  if (!system_random(seed)) return core::fail("making a server key");
  const ServerKey key = server_key_from_seed(seed);
  // The key has its own copy of the seed by now. sodium_memzero is used because a compiler may
  // drop a plain memset on a buffer that is not read again.
  sodium_memzero(seed.data(), seed.size());
  ServerKeyDocument document = encode_server_key_document(key);

  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(core::os_error(ec.value()));
  }
  // The temporary file is made afresh so that it is created with mode 0600, never an older
  // file's mode.
  const std::filesystem::path temp = path.string() + ".tmp";
  ::unlink(temp.c_str());
  auto written = core::write_file_atomic(path, document, temp, 0600);
  // Comes before the check of the result, because a failed write returns from the function there
  // and would leave the seed in memory.
  sodium_memzero(document.data(), document.size());
  BRENVIK_CHECK(written);
  offer_log().info("server key made: {}", path.string());
  return {};
}

}  // namespace

const core::log::Logger& offer_log() {
  static const core::log::Logger logger("brenvik_net::modsync::offer");
  return logger;
}

// The seed and the signing key are secret and are wiped with each object; the public key is not
// secret and is left.
ServerKey::~ServerKey() {
  sodium_memzero(seed.data(), seed.size());
  sodium_memzero(signing.data(), signing.size());
}

// The same seed gives the same key pair each time, which is what lets the file hold the seed alone
// as its secret. sodium_init may be called repeatedly.
ServerKey server_key_from_seed(const std::array<std::uint8_t, 32>& seed) {
  if (sodium_init() < 0) std::abort();  // libsodium cannot run on this system at all
  ServerKey key;
  key.seed = seed;
  crypto_sign_seed_keypair(key.public_key.data(), key.signing.data(), seed.data());
  return key;
}

// Each copy continues where the last one ended: 16 + 32 + 3 + 32 = 83 bytes.
ServerKeyDocument encode_server_key_document(const ServerKey& key) {
  ServerKeyDocument document{};
  auto out = std::copy(document_head.begin(), document_head.end(), document.begin());
  out = std::copy(key.seed.begin(), key.seed.end(), out);
  out = std::copy(public_key_head.begin(), public_key_head.end(), out);
  std::copy(key.public_key.begin(), key.public_key.end(), out);
  return document;
}

Result<ServerKey> decode_server_key_document(std::span<const std::uint8_t> bytes) {
  const Element document = BRENVIK_TRY(expect_element(bytes, 0x30));
  if (!bytes.empty()) return core::fail("bytes after the key document");
  // Each expect_element below takes one element off the front, so the fields must be read in this
  // order: version, algorithm, private key, public key.
  auto fields = document.content;
  const Element version = BRENVIK_TRY(expect_element(fields, 0x02));
  // The stored number is one less than the version: 0x00 stands for version 1 and 0x01 for version
  // 2, which can carry the public key.
  if (equal(version.content, std::array<std::uint8_t, 1>{0x00}))
    return core::fail("version 1 document without the public key");
  if (!equal(version.content, std::array<std::uint8_t, 1>{0x01})) return core::fail("wrong version");
  auto algorithm = BRENVIK_TRY(expect_element(fields, 0x30)).content;
  const Element oid = BRENVIK_TRY(expect_element(algorithm, 0x06));
  // Nothing may follow the identifier, as Ed25519 has no algorithm parameters.
  if (!equal(oid.content, ed25519_oid) || !algorithm.empty()) return core::fail("not an Ed25519 key");
  // The seed is wrapped twice, an octet string inside an octet string.
  auto private_octets = BRENVIK_TRY(expect_element(fields, 0x04)).content;
  const Element seed = BRENVIK_TRY(expect_element(private_octets, 0x04));
  if (seed.content.size() != 32 || !private_octets.empty()) return core::fail("the private key is not 32 bytes");
  if (fields.empty()) return core::fail("no public key");
  // Any other element at this place, such as the format's optional attributes, is refused for its
  // tag.
  const Element public_key = BRENVIK_TRY(expect_element(fields, 0x81));
  if (!fields.empty()) return core::fail("wrong encoding");
  if (public_key.content.size() != 33 || public_key.content[0] != 0x00)
    return core::fail("the public key is not 32 bytes");

  std::array<std::uint8_t, 32> seed_bytes{};
  std::copy(seed.content.begin(), seed.content.end(), seed_bytes.begin());
  ServerKey key = server_key_from_seed(seed_bytes);
  sodium_memzero(seed_bytes.data(), seed_bytes.size());
  // The pair was rebuilt from the seed, so the stored public key serves only as a check that the
  // two halves of the file belong together.
  if (!equal(key.public_key, public_key.content.subspan(1)))
    return core::fail("the public key does not belong to the private key");
  return key;
}

Result<std::shared_ptr<const ServerKey>> load_or_make_server_key(const std::filesystem::path& path) {
  std::error_code ec;
  // Only a file that is certainly absent leads to a new key. If the status fails for another
  // reason, such as a folder that may not be entered, read_file is tried and no existing key is
  // replaced.
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // A symbolic link to nothing is someone's setting gone wrong: writing the new key would
    // replace the link, so it is refused and left as it is.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
      return core::fail("{}: a symbolic link to a missing file; the server key is not made there", path.string());
    BRENVIK_CHECK(make_server_key(path));
  }
  auto bytes = BRENVIK_TRY(core::read_file(path));
  auto key = decode_server_key_document(bytes);
  // The decoded key holds copies and not views, so the file's bytes can be wiped at once, whether
  // or not decoding succeeded.
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) return core::fail("{}: not a server key: {}", path.string(), key.error().message());
  return std::make_shared<const ServerKey>(std::move(*key));
}

std::string server_key_fingerprint(const ServerKey& key) {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), key.public_key.data(), key.public_key.size());
  return hex32(digest);
}

}  // namespace brenvik::net::modsync
