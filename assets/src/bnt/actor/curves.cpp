/*
 * Reads a curve chunk into a list of curve tracks for each joint. read_actor_curves checks the
 * header, the joint records and the name offset, then resolves the slot offsets through a single
 * CurveReader. Slots with the same offset share one read-only CurveTracks, and distinct curves
 * draw on one key budget, so the same reader has to serve the whole chunk.
 */
#include "brenvik/assets/bnt/actor/curves.hpp"

#include <map>

#include "anim/field_text.hpp"
#include "brenvik/core/bytes.hpp"

namespace brenvik::assets {

using core::load_le;

namespace {

constexpr std::size_t curve_key_size = 6;

// Reads the curves once per offset: a chunk whose slots all point at one curve costs that
// curve once. Curves at different offsets may still overlap in a damaged chunk, so the keys
// of all distinct curves together may not exceed what the chunk can hold side by side.
class CurveReader {
 public:
  explicit CurveReader(std::span<const std::uint8_t> data) : data_(data), key_budget_(data.size() / curve_key_size) {}

  core::Result<std::shared_ptr<const CurveTracks>> at(std::uint32_t offset) {
    if (const auto it = read_.find(offset); it != read_.end()) return it->second;
    auto tracks = BRENVIK_TRY(read(offset));
    return read_.emplace(offset, std::move(tracks)).first->second;
  }

 private:
  core::Result<std::shared_ptr<const CurveTracks>> read(std::size_t o) {
    if (o + 16 > data_.size()) return core::fail("curve header at {:#x} out of range", o);
    const auto* p = data_.data();
    const std::uint32_t components = load_le<std::uint32_t>(p + o);
    auto tracks = std::make_shared<CurveTracks>();
    // The 16-byte header holds a component mask and three axis masks. Key lists are stored back to
    // back for the set bits only, so pos must step over one list to find the next.
    std::size_t pos = o + 16;
    for (std::size_t k = 0; k < 3; ++k) {
      if ((components >> k & 1u) == 0) continue;
      const std::uint32_t axes = load_le<std::uint32_t>(p + o + 4 + 4 * k);
      for (std::size_t a = 0; a < 3; ++a) {
        if ((axes >> a & 1u) == 0) continue;
        if (pos + 2 > data_.size()) return core::fail("curve at {:#x} overruns", o);
        // A negative count is read as zero. The track is then present but has no keys, unlike an
        // axis whose bit is clear, which gets no track.
        const std::size_t count = static_cast<std::size_t>(std::max<int>(load_le<std::int16_t>(p + pos), 0));
        if (pos + 2 + curve_key_size * count > data_.size()) return core::fail("curve at {:#x} overruns", o);
        // A 600-byte chunk starts with a budget of 100 keys: after a curve with 70 keys, curves at
        // other offsets may hold 30 more between them.
        if (count > key_budget_) return core::fail("curves at {:#x} hold more keys than the chunk", o);
        key_budget_ -= count;
        auto& keys = (*tracks)[k][a].emplace(count);
        for (std::size_t i = 0; i < count; ++i)
          for (std::size_t w = 0; w < 3; ++w)
            keys[i].words[w] = load_le<std::uint16_t>(p + pos + 2 + curve_key_size * i + 2 * w);
        pos += 2 + curve_key_size * count;
      }
    }
    return tracks;
  }

  std::span<const std::uint8_t> data_;
  std::size_t key_budget_;
  std::map<std::uint32_t, std::shared_ptr<const CurveTracks>> read_;
};

}  // namespace

core::Result<ActorCurves> read_actor_curves(std::span<const std::uint8_t> data, std::uint32_t name_offset) {
  if (data.size() < curves_header_size) return core::fail("AN_fcrv too small");
  if (data[4] > curve_slots) return core::fail("AN_fcrv: {} channels", data[4]);
  const std::size_t records = data[6];
  if (curves_header_size + curve_joint_record_size * records > data.size())
    return core::fail("AN_fcrv joint records overrun");
  // An offset equal to the chunk size passes and gives the name an empty span.
  if (name_offset > data.size()) return core::fail("AN_fcrv name offset out of range");

  ActorCurves curves;
  curves.channels = data[4];
  curves.name = field_text(data.subspan(name_offset));
  curves.joints.resize(records);
  CurveReader reader(data);
  for (std::size_t j = 0; j < records; ++j) {
    const auto* record = data.data() + curves_header_size + curve_joint_record_size * j;
    for (std::size_t slot = 0; slot < curve_slots; ++slot) {
      const std::uint32_t offset = load_le<std::uint32_t>(record + 4 + 4 * slot);
      // Offset 0 marks an unused slot. The joint's list has no gaps, so an entry carries its slot
      // number: with slots 1 and 4 in use, slot 4 is at position 1.
      if (offset == 0) continue;
      auto tracks = BRENVIK_TRY_CTX(reader.at(offset), fmt::format("joint {}", j));
      curves.joints[j].push_back({static_cast<std::uint8_t>(slot), std::move(tracks)});
    }
  }
  return curves;
}

}  // namespace brenvik::assets
