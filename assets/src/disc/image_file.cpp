/*
 * Reads byte ranges from a disc image, whether or not the system reports its size. Files with a
 * size are checked against it before a read, while those reporting zero are read through a second
 * descriptor until the data ends.
 */
#include "brenvik/assets/disc/image_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brenvik::assets {
namespace {

// Reads of a file of unknown size grow their buffer by this much as data arrives, so a length
// taken from damaged data allocates no more than the file holds (plus one piece).
constexpr std::size_t kUnsizedPiece = std::size_t{1} << 20;

}  // namespace

ImageFile::~ImageFile() {
  if (unsized_fd_ >= 0) ::close(unsized_fd_);
}

Result<SharedImageFile> ImageFile::open(const std::filesystem::path& path) {
  auto file = BRENVIK_TRY(core::File::open(path));
  int unsized_fd = -1;
  // Block devices report size 0, so zero is taken as unknown. An empty file goes the same way and
  // fails at its first read of one byte or more.
  if (file.size() == 0) {
    unsized_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (unsized_fd < 0) return std::unexpected(core::os_error(errno).context(path.string()));
  }
  return std::make_shared<const ImageFile>(std::move(file), unsized_fd);
}

Result<Bytes> ImageFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  if (unsized_fd_ >= 0) return read_unsized(offset, length);
  const std::uint64_t size = file_.size();
  // Subtracting instead of adding offset and length avoids a wrap: with size 100 and offset 90, a
  // length of 20 exceeds the 10 left.
  if (offset > size || length > size - offset)
    return core::fail("unexpected end of file at {}", std::max(offset, size));
  Bytes out(static_cast<std::size_t>(length));
  BRENVIK_CHECK(file_.read_at(offset, std::span(out)));
  return out;
}

Result<Bytes> ImageFile::read_unsized(std::uint64_t offset, std::uint64_t length) const {
  // Once the sum is known to fit, offset + filled cannot wrap in the loop.
  if (length > UINT64_MAX - offset) return core::fail("unexpected end of file at {}", UINT64_MAX);
  Bytes out;
  std::size_t filled = 0;
  while (filled < length) {
    // pread may return less than asked for, so the buffer grows only once the previous piece is
    // full.
    if (out.size() == filled) out.resize(filled + static_cast<std::size_t>(std::min<std::uint64_t>(length - filled, kUnsizedPiece)));
    const ssize_t n = ::pread(unsized_fd_, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error(errno).context(file_.path().string()));
    }
    // Zero bytes before the length is reached means the data has ended.
    if (n == 0) return core::fail("unexpected end of file at {}", offset + filled);
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace brenvik::assets
