#include "road_block_records.hpp"

#include <bit>
#include <cstdint>
#include <numbers>

namespace brenvik::tools {
namespace {

using testkit::world::F3;
using testkit::world::RoadBlockSpec;

// The flag the police read as an officer's post; a slot without flags names a car model.
constexpr std::uint8_t officer_post = 2;
constexpr float post_aside = 450;  // cm from the centre line, beyond both lanes
constexpr float post_behind = 250;

// The slot `across` cm across the street and `along` cm along it from the point on its centre line.
RoadBlockSpec slot_at(F3 street, StreetRuns runs, float across, float along) {
  RoadBlockSpec slot;
  const bool north_south = runs == StreetRuns::north_south;
  slot.position = {street[0] + (north_south ? across : along), street[1], street[2] + (north_south ? along : across)};
  return slot;
}

}  // namespace

std::vector<std::optional<RoadBlockSpec>> road_block_site(F3 street, StreetRuns runs,
                                                         std::optional<std::uint32_t> barrier) {
  std::vector<std::optional<RoadBlockSpec>> slots;
  // The car stands across the street (heading +x across a north-south street, +z across an
  // east-west one); its heading is word A's bits.
  RoadBlockSpec car = slot_at(street, runs, 0, 0);
  car.name = "cvectra";
  car.word_a = std::bit_cast<std::uint32_t>(runs == StreetRuns::north_south ? std::numbers::pi_v<float> / 2 : 0.0f);
  slots.push_back(car);
  for (float side : {-1.0f, 1.0f}) {
    RoadBlockSpec post = slot_at(street, runs, side * post_aside, post_behind);
    post.flags = officer_post;
    slots.push_back(post);
  }
  if (barrier) {
    RoadBlockSpec marker = slot_at(street, runs, 0, -post_behind);
    marker.instance_id = *barrier;  // sets the instance flag (4)
    slots.push_back(marker);
  }
  slots.push_back(std::nullopt);
  return slots;
}

}  // namespace brenvik::tools
