/*
 * Computes SHA-256 digests of byte spans and of files through libsodium. hash_file reads a file
 * once and feeds each chunk to a digest of the whole; above pieces_above bytes it also feeds a
 * second digest that restarts after every piece_size bytes. Failures to open, stat or read come
 * back as errors, and so does a piece count that does not fit the length taken at the start.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <sodium.h>

#include "brenvik/net/modsync/manifest/manifest.hpp"

namespace brenvik::net::modsync {
namespace {

// Closes the descriptor when the hashing ends, whichever way.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

const core::log::Logger& manifest_log() {
  static const core::log::Logger logger("brenvik_net::modsync::manifest");
  return logger;
}

Sha256 sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

core::Result<FileHashes> hash_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(core::os_error(errno).context(path.string()));
  const Descriptor owner{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(core::os_error(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const bool with_pieces = length > pieces_above;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // One zero-filled buffer per thread, kept for the thread's next file.
  thread_local std::vector<std::uint8_t> buffer(read_buffer_size);
  crypto_hash_sha256_state whole;
  crypto_hash_sha256_init(&whole);
  crypto_hash_sha256_state piece;
  crypto_hash_sha256_init(&piece);
  std::uint64_t in_piece = 0;
  FileHashes hashes;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error(errno));
    }
    if (n == 0) break;
    const std::uint8_t* data = buffer.data();
    auto left = static_cast<std::uint64_t>(n);
    crypto_hash_sha256_update(&whole, data, left);
    while (with_pieces && left > 0) {
      // Reads need not line up with pieces, so a chunk is cut at the piece's end. With pieces of
      // 10 bytes, 6 already in and 8 read, 4 complete the piece and 4 open the next.
      const std::uint64_t take = std::min(left, piece_size - in_piece);
      crypto_hash_sha256_update(&piece, data, take);
      data += take;
      left -= take;
      in_piece += take;
      if (in_piece == piece_size) {
        crypto_hash_sha256_final(&piece, hashes.pieces.emplace_back().data());
        crypto_hash_sha256_init(&piece);
        in_piece = 0;
      }
    }
  }
  crypto_hash_sha256_final(&whole, hashes.sha256.data());
  if (with_pieces) {
    // A length that is an exact multiple leaves in_piece at 0, and no empty piece is added. The
    // count below rounds up: 25 bytes in pieces of 10 make 3.
    if (in_piece > 0) crypto_hash_sha256_final(&piece, hashes.pieces.emplace_back().data());
    if (hashes.pieces.size() != (length + piece_size - 1) / piece_size)
      return core::fail("{}: changed while it was read", path.string());
  }
  return hashes;
}

}  // namespace brenvik::net::modsync
