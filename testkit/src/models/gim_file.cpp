/*
 * Packs GS register values and builds a byte stream from a pixel block, sixteen zero bytes, any
 * tagged blocks and a 16-byte trailer. The constructor writes the first two parts, the block calls
 * append in the order they are made, and a finish call adds the trailer and hands the bytes over,
 * so it comes last.
 */
#include "brenvik/testkit/models/gim_file.hpp"

namespace brenvik::testkit {

// The casts widen before the shift, as shifting a 32-bit value by 32 is undefined. Nothing is
// masked, so an oversized field spills into its neighbour.
std::uint64_t gs_bitbltbuf(std::uint32_t dbp, std::uint32_t dbw, std::uint32_t dpsm) {
  return std::uint64_t{dbp} << 32 | std::uint64_t{dbw} << 48 | std::uint64_t{dpsm} << 56;
}
std::uint64_t gs_trxpos(std::uint32_t dsax, std::uint32_t dsay) {
  return std::uint64_t{dsax} << 32 | std::uint64_t{dsay} << 48;
}
std::uint64_t gs_trxreg(std::uint32_t rrw, std::uint32_t rrh) { return rrw | std::uint64_t{rrh} << 32; }

std::uint64_t gs_tex0(const Tex0Fields& f) {
  return std::uint64_t{f.tbp0} | std::uint64_t{f.tbw} << 14 | std::uint64_t{f.psm} << 20 |
         std::uint64_t{f.tw} << 26 | std::uint64_t{f.th} << 30 | std::uint64_t{f.tcc} << 34 |
         std::uint64_t{f.tfx} << 35 | std::uint64_t{f.cbp} << 37 | std::uint64_t{f.cpsm} << 51 |
         std::uint64_t{f.csm} << 55 | std::uint64_t{f.csa} << 56 | std::uint64_t{f.cld} << 61;
}

GimFileWriter::GimFileWriter(std::span<const std::uint8_t> pixel_block)
    : pixel_block_length_(static_cast<std::uint32_t>(pixel_block.size())) {
  out_.raw(pixel_block).zeros(16);
}

GimFileWriter& GimFileWriter::ad_block(std::initializer_list<GsReg> regs) {
  out_.u64(regs.size()).u64(0x0E);
  for (const auto& r : regs) out_.u64(r.value).u64(r.address);
  return *this;
}

GimFileWriter& GimFileWriter::image(std::uint16_t nloop, std::span<const std::uint8_t> inline_data) {
  out_.u64(std::uint64_t{nloop} | std::uint64_t{2} << 58).u64(0).raw(inline_data);
  return *this;
}

GimFileWriter& GimFileWriter::raw(std::span<const std::uint8_t> bytes) {
  out_.raw(bytes);
  return *this;
}

// The recorded length covers the pixel block alone, without the zeros after it.
Bytes GimFileWriter::finish() { return finish_with_length(pixel_block_length_); }

Bytes GimFileWriter::finish_with_length(std::uint32_t length, std::uint32_t magic) {
  out_.u32(magic).u32(length).u64(0);
  return out_.take();
}

}  // namespace brenvik::testkit
