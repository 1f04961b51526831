/*
 * Builds VAG sounds and the banks that hold them as byte buffers. vag_sound makes one chunk,
 * slt_bank joins chunks, and slt_bank_of does both for numbered names.
 */
#include "brenvik/testkit/sound/slt_writer.hpp"

#include <vector>

namespace brenvik::testkit {
namespace {

// Most significant byte first: 44100 is written as 00 00 AC 44.
void put_big_u32(ByteWriter& w, std::uint32_t v) {
  w.u8(static_cast<std::uint8_t>(v >> 24)).u8(static_cast<std::uint8_t>(v >> 16));
  w.u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
}

}  // namespace

Bytes vag_sound(const VagSpec& spec) {
  ByteWriter w;
  if (spec.magic)
    w.raw(std::string_view("VAGp"));
  else
    w.zeros(4);
  put_big_u32(w, spec.version);
  w.zeros(4);
  put_big_u32(w, spec.data_size);
  put_big_u32(w, spec.sample_rate);
  w.zeros(12);
  w.fixed_text(spec.name, 16);
  // data_size goes into the header and data_bytes sets the real body length, so the two can
  // disagree.
  w.zeros(spec.data_bytes);
  return w.take();
}

Bytes slt_bank(std::span<const Bytes> chunks, bool end_marker) {
  ByteWriter w;
  w.u32(0x0ACABAD0);
  // An empty chunk writes a size of 0, the same word as the end marker.
  for (const Bytes& chunk : chunks) w.u32(static_cast<std::uint32_t>(chunk.size())).raw(chunk);
  if (end_marker) w.u32(0);
  return w.take();
}

Bytes slt_bank_of(std::size_t count) {
  std::vector<Bytes> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    VagSpec spec;
    spec.name = "line" + std::to_string(i);
    chunks.push_back(vag_sound(spec));
  }
  return slt_bank(chunks);
}

}  // namespace brenvik::testkit
