/*
 * Unpacks RSC7 files into a system and a graphics segment, then reads typed values out of them by
 * resource pointer. inflate_rsc7 comes first: it sizes the segments from two header words,
 * inflates the stream behind the header and cuts the result in two. The readers then go through
 * resolve_rsc_pointer, the one place where a pointer is matched to a segment and checked against
 * its end, so a bad pointer gives an error instead of a stray read. Failures are returned as
 * Result values throughout.
 */
#include "brenvik/gta5/rsc/resource.hpp"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::gta5 {

using core::Error;
using core::fail;
using core::Result;

// The low four bits scale the page size from 512 bytes; the other fields count pages, with weights
// that double from bit 27 down to bit 4. Flags 0x20001 mean 16 pages of 1024 bytes, 16384 in all.
// The largest result is about 95 billion bytes, hence the 64-bit arithmetic.
std::uint64_t segment_size(std::uint32_t flags) {
  const auto bit = [flags](unsigned n) -> std::uint64_t { return (flags >> n) & 1; };
  const std::uint64_t page_size = std::uint64_t{0x200} << (flags & 0xF);
  const std::uint64_t pages = bit(27) + 2 * bit(26) + 4 * bit(25) + 8 * bit(24) +
                              16 * ((flags >> 17) & 0x7F) + 32 * ((flags >> 11) & 0x3F) +
                              64 * ((flags >> 7) & 0xF) + 128 * ((flags >> 5) & 0x3) + 256 * bit(4);
  return pages * page_size;
}

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Lets a tiny stream declare mostly padding: 100 bytes of stream may claim 103200 + 1048576 bytes.
constexpr std::uint64_t kPaddingAllowance = std::uint64_t{1} << 20;

// Inflates the raw deflate stream into `out`, which holds `declared` zero bytes on entry; output
// past them is kept, up to `limit` bytes in all.
Result<void> inflate_raw(std::span<const std::uint8_t> stream, core::Bytes& out, std::uint64_t limit) {
  // Kept because out may grow below, and the final size still depends on it.
  const std::size_t declared = out.size();
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum.
  if (inflateInit2(&z, -15) != Z_OK) return fail("cannot start the inflater");
  // Frees the inflater's state on every return below, early failures included.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};

  std::size_t produced = 0;
  std::size_t room = out.size();
  // Doubles the buffer, from 64 KiB at least, but never past the limit. Resizing may move the
  // bytes, so next_out is set afresh each round.
  const auto grow = [&] {
    const std::size_t want = std::max<std::size_t>(out.size() * 2, 64 * 1024);
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, limit)));
    room = out.size();
  };
  if (room == 0 && limit > 0) grow();

  // zlib counts its input in 32-bit units: feed long streams piece by piece.
  std::size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < stream.size()) {
      const std::size_t piece = std::min<std::size_t>(stream.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(stream.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    if (produced == room) {
      if (room >= limit) {
        // At the cap: the stream may still end here without another byte of output.
        std::uint8_t probe = 0;
        z.next_out = &probe;
        z.avail_out = 1;
        // An end with the probe byte unused means the output was exactly the limit; a written byte
        // would be one too many.
        if (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1) break;
        return fail("inflates to more than {} bytes", limit);
      }
      grow();
    }
    const std::size_t space = std::min<std::size_t>(room - produced, 1u << 30);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(space);
    const int status = inflate(&z, Z_NO_FLUSH);
    produced += space - z.avail_out;
    if (status == Z_STREAM_END) break;
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT) return fail("corrupt deflate stream");
    if (status == Z_MEM_ERROR) return fail("out of memory while inflating");
    if (status == Z_BUF_ERROR || status == Z_OK) {
      // No progress possible: the input is spent before the final block ended.
      if (z.avail_in == 0 && fed == stream.size() && z.avail_out != 0) return fail("incomplete deflate stream");
      continue;
    }
    return fail("corrupt deflate stream");
  }
  // Short streams leave the declared segments zero-padded; longer ones keep every byte.
  out.resize(std::max(produced, declared));
  return {};
}

}  // namespace

Result<Rsc7Resource> inflate_rsc7(std::span<const std::uint8_t> file, std::uint64_t limit) {
  if (file.size() < kHeaderSize + 1) return fail("too short for a resource");
  if (std::memcmp(file.data(), "RSC7", 4) != 0) return fail("not an RSC7 resource");
  const auto version = core::load_le<std::uint32_t>(file.data() + 4);
  const std::uint64_t system_size = segment_size(core::load_le<std::uint32_t>(file.data() + 8));
  const std::uint64_t graphics_size = segment_size(core::load_le<std::uint32_t>(file.data() + 12));
  const std::uint64_t declared = system_size + graphics_size;
  // Both size checks come before the allocation, so a header alone cannot make the program reserve
  // the memory it claims.
  if (declared > limit)
    return fail("the resource declares {} bytes of segments, more than the {} it may hold", declared, limit);

  // Deflate makes at most 1032 bytes of one byte of stream: segments that a stream could never
  // fill would be padding alone, and a header of a few bytes must not claim the whole cap.
  const std::uint64_t stream_size = file.size() - kHeaderSize;
  if (declared > kMaxDeflateRatio * stream_size + kPaddingAllowance)
    return fail("the resource declares {} bytes of segments, more than its {}-byte stream can hold", declared,
                stream_size);

  core::Bytes out(static_cast<std::size_t>(declared), 0);
  if (auto inflated = inflate_raw(file.subspan(kHeaderSize), out, limit); !inflated)
    return std::unexpected(std::move(inflated.error().context("inflating the resource")));

  Rsc7Resource resource;
  resource.version = version;
  const auto split = static_cast<std::ptrdiff_t>(system_size);
  // Takes everything after the system segment, including output past the declared sizes: with 8192
  // system bytes, 13000 inflated bytes leave 4808 here. It must run before out is cut down.
  resource.graphics.assign(out.begin() + split, out.end());
  out.resize(static_cast<std::size_t>(system_size));
  out.shrink_to_fit();
  resource.system = std::move(out);
  return resource;
}

// The span is a view into the resource, which must outlive it. A length of zero resolves even at
// the very end of a segment.
Result<std::span<const std::uint8_t>> resolve_rsc_pointer(const Rsc7Resource& resource, std::uint64_t pointer,
                                                          std::uint64_t length) {
  const core::Bytes* segment = nullptr;
  std::uint64_t offset = 0;
  // All bits of a base must be set for a match; what remains is the offset. The system base is
  // tried first and wins if both match.
  if ((pointer & kSystemBase) == kSystemBase) {
    segment = &resource.system;
    offset = pointer & ~kSystemBase;
  } else if ((pointer & kGraphicsBase) == kGraphicsBase) {
    segment = &resource.graphics;
    offset = pointer & ~kGraphicsBase;
  } else {
    return fail("bad resource pointer {:#x}", pointer);
  }
  // The first comparison catches a sum that wraps around 64 bits and would otherwise look small.
  if (offset + length < offset || offset + length > segment->size())
    return fail("pointer {:#x} + {} past the resource", pointer, length);
  return std::span<const std::uint8_t>(segment->data() + offset, static_cast<std::size_t>(length));
}

namespace {

template <class T>
Result<T> read_value(const Rsc7Resource& resource, std::uint64_t pointer) {
  auto bytes = BRENVIK_TRY(resolve_rsc_pointer(resource, pointer, sizeof(T)));
  return core::load_le<T>(bytes.data());
}

// The list is made only once its bytes have resolved, so a count cannot reserve on its own.
template <class T>
Result<std::vector<T>> read_array(const Rsc7Resource& resource, std::uint64_t pointer, std::uint64_t count) {
  // A null pointer or zero count is an empty list, not an error.
  if (pointer == 0 || count == 0) return std::vector<T>{};
  // Without this, 2^61 eight-byte entries would multiply to zero bytes and pass the range check.
  if (count > UINT64_MAX / sizeof(T)) return fail("pointer {:#x} + {} past the resource", pointer, UINT64_MAX);
  auto bytes = BRENVIK_TRY(resolve_rsc_pointer(resource, pointer, count * sizeof(T)));
  std::vector<T> out(static_cast<std::size_t>(count));
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace

Result<std::uint8_t> read_u8(const Rsc7Resource& r, std::uint64_t p) { return read_value<std::uint8_t>(r, p); }
Result<std::uint16_t> read_u16(const Rsc7Resource& r, std::uint64_t p) { return read_value<std::uint16_t>(r, p); }
Result<std::uint32_t> read_u32(const Rsc7Resource& r, std::uint64_t p) { return read_value<std::uint32_t>(r, p); }
Result<std::uint64_t> read_u64(const Rsc7Resource& r, std::uint64_t p) { return read_value<std::uint64_t>(r, p); }

// Unlike the integer arrays, a null pointer is not taken for an empty list here; it goes to the
// resolver like any other.
Result<std::vector<float>> read_f32s(const Rsc7Resource& resource, std::uint64_t pointer, std::size_t count) {
  auto bytes = BRENVIK_TRY(resolve_rsc_pointer(resource, pointer, std::uint64_t{count} * 4));
  std::vector<float> out(count);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

Result<std::vector<std::uint16_t>> read_u16_array(const Rsc7Resource& r, std::uint64_t p, std::uint64_t count) {
  return read_array<std::uint16_t>(r, p, count);
}
Result<std::vector<std::uint32_t>> read_u32_array(const Rsc7Resource& r, std::uint64_t p, std::uint64_t count) {
  return read_array<std::uint32_t>(r, p, count);
}
Result<std::vector<std::uint64_t>> read_u64_array(const Rsc7Resource& r, std::uint64_t p, std::uint64_t count) {
  return read_array<std::uint64_t>(r, p, count);
}

// Range checks do not stop many records from pointing at the same bytes; this caps the total. A
// refused amount leaves the budget as it was.
Result<void> ReadBudget::spend(std::uint64_t bytes) {
  if (bytes > remaining_) return fail("the resource refers to more data than it holds (records shared or repeated)");
  remaining_ -= bytes;
  return {};
}

// Null gives an empty string. Text that runs off its segment without a zero byte is an error,
// while text over the maximum is cut there without one.
Result<std::string> read_c_string(const Rsc7Resource& resource, std::uint64_t pointer) {
  if (pointer == 0) return std::string{};
  std::string bytes;
  for (std::uint64_t i = 0;; ++i) {
    const std::uint8_t byte = BRENVIK_TRY(read_u8(resource, pointer + i));
    // The byte after the longest text is read (and must resolve) but not kept.
    if (byte == 0 || bytes.size() == kMaxResourceString) break;
    bytes.push_back(static_cast<char>(byte));
  }
  // Decoded only once collected, so that characters of several bytes are seen whole.
  return core::decode_utf8_lossy(bytes);
}

}  // namespace brenvik::gta5
