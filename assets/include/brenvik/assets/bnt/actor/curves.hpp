#pragma once
// Animation curves of an actor file ("AN_fcrv"): per joint record, 63 slots that each may point
// at a curve of up to 3 x 3 key tracks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::assets {

inline constexpr std::size_t curve_slots = 63;
inline constexpr std::size_t curve_joint_record_size = 256;
inline constexpr std::size_t curves_header_size = 96;

// Three 16-bit words, kept as stored.
struct CurveKey {
  std::array<std::uint16_t, 3> words{};
  bool operator==(const CurveKey&) const = default;
};

// [component][axis]; a track is absent unless the curve's masks announce it.
using CurveTracks = std::array<std::array<std::optional<std::vector<CurveKey>>, 3>, 3>;

struct CurveChannel {
  std::uint8_t slot = 0;  // 0 to 62
  // Slots that point at one curve share its tracks.
  std::shared_ptr<const CurveTracks> tracks;
};

struct ActorCurves {
  std::string name;
  std::vector<std::vector<CurveChannel>> joints;  // per joint record, channels in slot order
  std::uint8_t channels = 0;                      // at most 63
};

core::Result<ActorCurves> read_actor_curves(std::span<const std::uint8_t> data, std::uint32_t name_offset);

}  // namespace brenvik::assets
