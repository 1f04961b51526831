/*
 * Builds an RSC7 resource in memory for tests. Blocks are appended to a system or a graphics
 * segment, and callers hold tagged pointers (segment base plus offset) that stay valid while the
 * segments grow. Once everything is written, build() turns the segment sizes into page flags,
 * pads, deflates and puts the header in front.
 */
#include "brenvik/testkit/gta5/resource_builder.hpp"

#include <stdexcept>

#include <zlib.h>

namespace brenvik::testkit::gta5 {

Bytes raw_deflate(std::span<const std::uint8_t> data, int level) {
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream, without its header and checksum.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound needs the initialised stream. With this much room the single Z_FINISH call below
  // can complete, and the buffer is then cut to total_out.
  Bytes out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t flags_for_size(std::uint64_t size) {
  for (std::uint32_t shift = 0; shift < 16; ++shift) {
    const std::uint64_t page = std::uint64_t{0x200} << shift;
    // Whole pages, rounded up, then handed out greedily from the largest unit down. For 5000 bytes
    // and 512-byte pages r is 10, that is 8 + 2, so bits 24 and 26 give 0x05000000.
    std::uint64_t r = (size + page - 1) / page;
    std::uint32_t flags = shift;
    const auto field = [&](std::uint64_t unit, std::uint64_t max, unsigned at) {
      const std::uint64_t n = std::min(max, r / unit);
      r -= n * unit;
      flags |= static_cast<std::uint32_t>(n << at);
    };
    field(256, 1, 4);
    field(128, 3, 5);
    field(64, 15, 7);
    field(32, 63, 11);
    field(16, 127, 17);
    // More than 15 pages left over cannot be expressed, so try again with pages twice as large.
    if (r >= 16) continue;
    flags |= static_cast<std::uint32_t>(((r & 1) << 27) | (((r >> 1) & 1) << 26) | (((r >> 2) & 1) << 25) |
                                        (((r >> 3) & 1) << 24));
    return flags;
  }
  throw std::runtime_error("segment too large for a test resource");
}

Bytes rsc7_file(std::uint32_t version, std::uint32_t system_flags, std::uint32_t graphics_flags,
                std::span<const std::uint8_t> stream) {
  ByteWriter w;
  w.raw("RSC7").u32(version).u32(system_flags).u32(graphics_flags).raw(stream);
  return w.take();
}

// A block starts at the next multiple of 16 and is zero-filled, so fields nobody writes read as 0.
// A block of size 0 shares its pointer with the next one in that segment.
std::uint64_t ResourceBuilder::block(Segment segment, std::size_t size) {
  Bytes& seg = segment == Segment::system ? system_ : graphics_;
  while (seg.size() % 16 != 0) seg.push_back(0);
  const std::uint64_t at = seg.size();
  seg.resize(seg.size() + size, 0);
  return (segment == Segment::system ? kSystemPointer : kGraphicsPointer) + at;
}

std::uint64_t ResourceBuilder::bytes(Segment segment, std::span<const std::uint8_t> data) {
  const std::uint64_t pointer = block(segment, data.size());
  if (!data.empty()) std::memcpy(segment_of(pointer).data() + offset_of(pointer), data.data(), data.size());
  return pointer;
}

std::uint64_t ResourceBuilder::text(std::string_view text) {
  // The extra byte stays 0 from block() and ends the string.
  const std::uint64_t pointer = block(Segment::system, text.size() + 1);
  std::memcpy(system_.data() + offset_of(pointer), text.data(), text.size());
  return pointer;
}

Bytes& ResourceBuilder::segment_of(std::uint64_t pointer) {
  return (pointer & kSystemPointer) == kSystemPointer ? system_ : graphics_;
}

std::size_t ResourceBuilder::offset_of(std::uint64_t pointer) {
  return static_cast<std::size_t>(pointer & 0x0FFFFFFF);
}

Bytes ResourceBuilder::build(std::uint32_t version) const {
  const std::uint32_t system_flags = flags_for_size(system_.size());
  const std::uint32_t graphics_flags = flags_for_size(graphics_.size());
  // The stream holds the system segment padded to its declared size, then the graphics bytes.
  Bytes body = system_;
  std::uint64_t declared = 0;
  {
    // Same computation as the reader's, kept here so that the builder does not depend on it.
    const std::uint32_t f = system_flags;
    const auto bit = [f](unsigned n) -> std::uint64_t { return (f >> n) & 1; };
    declared = (bit(27) + 2 * bit(26) + 4 * bit(25) + 8 * bit(24) + 16 * ((f >> 17) & 0x7F) +
                32 * ((f >> 11) & 0x3F) + 64 * ((f >> 7) & 0xF) + 128 * ((f >> 5) & 0x3) + 256 * bit(4)) *
               (std::uint64_t{0x200} << (f & 0xF));
  }
  body.resize(static_cast<std::size_t>(declared), 0);
  // The graphics bytes go in unpadded, even when their flags declare a larger size.
  body.insert(body.end(), graphics_.begin(), graphics_.end());
  return rsc7_file(version, system_flags, graphics_flags, raw_deflate(body));
}

}  // namespace brenvik::testkit::gta5
