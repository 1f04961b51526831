/*
 * Decodes a run of simulation recordings into entity ids and motion samples. Each record has a
 * 16-byte head with its id and body size, and the body holds three sections in fixed order:
 * simhead, siment and simfrm. Each section has a 16-byte head of its own, and the sizes in the
 * first two locate the next, so they are checked step by step before anything is read or
 * allocated.
 */
#include "brenvik/assets/dynsim/dyn_sim.hpp"

#include <cstring>

#include "brenvik/core/bytes.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::load_le;
using core::Result;

// Requires room for the whole 16-byte section head, so a caller may read the size at +8 after a
// match. The bytes after the tag's own length are not compared.
bool tag_begins(std::span<const std::uint8_t> body, std::uint64_t at, std::string_view tag) {
  return at + 16 <= body.size() && std::memcmp(body.data() + at, tag.data(), tag.size()) == 0;
}

// The simhead fields run to +44 of its data, so the body must reach 60 bytes.
constexpr std::uint64_t simhead_fields_end = 16 + 44;

Result<DynSimRecording> read_body(std::span<const std::uint8_t> body) {
  if (!tag_begins(body, 0, "simhead")) return core::fail("no {} at {:#x}", "simhead", 0);
  const std::uint64_t h = load_le<std::uint32_t>(body.data() + 8);
  if (h < 48) return core::fail("simhead size {:#x}", h);
  if (body.size() < simhead_fields_end) return core::fail("simhead of {:#x} bytes in a body of {:#x}", h, body.size());
  const std::uint8_t* head = body.data() + 16;
  DynSimRecording rec;
  rec.head_word = load_le<std::uint32_t>(head);
  const std::uint64_t entities = load_le<std::uint32_t>(head + 4);
  rec.frames = load_le<float>(head + 8);
  rec.fps = load_le<float>(head + 12);
  rec.origin = {load_le<float>(head + 32), load_le<float>(head + 36), load_le<float>(head + 40)};
  // Written as negated comparisons so that NaN fails as well.
  if (!(rec.frames >= 1.0f) || !(rec.fps > 0.0f))
    return core::fail("frames {}, fps {}", core::format_float(rec.frames, core::FloatForm::display),
                      core::format_float(rec.fps, core::FloatForm::display));

  const std::uint64_t siment = 16 + h;
  if (32 + h > body.size() || !tag_begins(body, siment, "siment")) return core::fail("no {} at {:#x}", "siment", siment);
  const std::uint64_t v = load_le<std::uint32_t>(body.data() + siment + 8);
  // Both the body and the section's own size must hold 8 bytes per entity before the resize. The
  // section may be larger than its entities need.
  if (32 + h + 8 * entities > body.size() || v < 8 * entities) return core::fail("siment of {} entities", entities);
  rec.entity_ids.resize(entities);
  // Only the first four bytes of each 8-byte entry are used.
  for (std::uint64_t e = 0; e < entities; ++e) rec.entity_ids[e] = load_le<std::uint32_t>(body.data() + 32 + h + 8 * e);

  // The offset follows from the section sizes, not from the entity count. With h = 48 and v = 16,
  // siment is at 64, the ids at 80, simfrm at 96 and the first sample at 112.
  const std::uint64_t simfrm = 32 + h + v;
  if (48 + h + v > body.size() || !tag_begins(body, simfrm, "simfrm")) return core::fail("no {} at {:#x}", "simfrm", simfrm);
  const auto frames = core::saturate_cast<std::uint32_t>(rec.frames);
  const std::uint64_t first = 48 + h + v;
  // frames < 2^32 and entities < 2^32: 16 F E fits in 68 bits only when checked in two steps.
  const std::uint64_t room = (body.size() - first) / 16;
  // Without entities there is nothing to divide by and no sample to hold. With room for 62
  // samples, 2 entities allow at most 31 frames.
  if (entities != 0 && frames > room / entities) return core::fail("simfrm: {} frames of {} overrun", frames, entities);
  rec.samples.resize(std::uint64_t{frames} * entities);
  const std::uint8_t* at = body.data() + first;
  for (auto& sample : rec.samples) {
    // A sample takes 16 bytes: four 16-bit rotation parts, where 32767 stands for 1.0, three
    // 16-bit translation parts, and two bytes that are not read.
    for (int k = 0; k < 4; ++k) sample.rotation[k] = static_cast<float>(load_le<std::int16_t>(at + 2 * k)) / 32767.0f;
    for (int k = 0; k < 3; ++k)
      sample.translation[k] = static_cast<float>(load_le<std::int16_t>(at + 8 + 2 * k)) + rec.origin[k];
    at += 16;
  }
  return rec;
}

}  // namespace

Result<std::vector<DynSimRecording>> parse_dyn_sim(std::span<const std::uint8_t> data, std::uint32_t count) {
  std::vector<DynSimRecording> out;
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never passes data.size(), so the subtraction cannot wrap.
    if (data.size() - at < 16) return core::fail("dynSim record {} at {:#x}: truncated", i, at);
    const std::uint32_t id = load_le<std::uint32_t>(data.data() + at);
    const std::uint64_t size = load_le<std::uint32_t>(data.data() + at + 4);
    if (at + 16 + size > data.size()) return core::fail("dynSim {:#x}: size {:#x} overruns", id, size);
    // The body parser sees only this record's bytes, so a wrong section size cannot lead it into
    // the next record.
    out.push_back(BRENVIK_TRY_CTX(read_body(data.subspan(at + 16, size)), fmt::format("dynSim {:#x}", id)));
    at += 16 + size;
  }
  return out;
}

}  // namespace brenvik::assets
