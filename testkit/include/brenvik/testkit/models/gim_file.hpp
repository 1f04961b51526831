#pragma once
// Raw GIM files for tests: a pixel block, the header quadword, GS packets in any order and a footer,
// so that the reader meets well-formed and damaged files alike. Real textures come from the
// system's own encoders.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct GsReg {
  std::uint8_t address;
  std::uint64_t value;
};

// GS register values.
std::uint64_t gs_bitbltbuf(std::uint32_t dbp, std::uint32_t dbw, std::uint32_t dpsm);
std::uint64_t gs_trxpos(std::uint32_t dsax, std::uint32_t dsay);
std::uint64_t gs_trxreg(std::uint32_t rrw, std::uint32_t rrh);
struct Tex0Fields {
  std::uint32_t tbp0 = 0, tbw = 1, psm = 0, tw = 3, th = 3, tcc = 1, tfx = 0;
  std::uint32_t cbp = 0, cpsm = 0, csm = 0, csa = 0, cld = 0;
};
std::uint64_t gs_tex0(const Tex0Fields& f);

class GimFileWriter {
 public:
  explicit GimFileWriter(std::span<const std::uint8_t> pixel_block);
  // A PACKED GIFtag with register list A+D and its register quadwords.
  GimFileWriter& ad_block(std::initializer_list<GsReg> regs);
  // An IMAGE GIFtag of `nloop` quadwords, optionally followed by inline bytes.
  GimFileWriter& image(std::uint16_t nloop, std::span<const std::uint8_t> inline_data = {});
  GimFileWriter& raw(std::span<const std::uint8_t> bytes);
  // Appends the footer: magic, the pixel block's length (or `length`), 8 zero bytes.
  Bytes finish();
  Bytes finish_with_length(std::uint32_t length, std::uint32_t magic = 0x034D4947);

 private:
  ByteWriter out_;
  std::uint32_t pixel_block_length_;
};

}  // namespace brenvik::testkit
