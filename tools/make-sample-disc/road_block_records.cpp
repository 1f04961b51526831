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

RoadBlockSpec slot_at(F3 street, float dx, float dz) {
  RoadBlockSpec slot;
  slot.position = {street[0] + dx, street[1], street[2] + dz};
  return slot;
}

}  // namespace

std::vector<std::optional<RoadBlockSpec>> road_block_site(F3 street, std::optional<std::uint32_t> barrier) {
  std::vector<std::optional<RoadBlockSpec>> slots;
  // The car stands across the street (heading +x); its heading is word A's bits.
  RoadBlockSpec car = slot_at(street, 0, 0);
  car.name = "cvectra";
  car.word_a = std::bit_cast<std::uint32_t>(std::numbers::pi_v<float> / 2);
  slots.push_back(car);
  for (float side : {-1.0f, 1.0f}) {
    RoadBlockSpec post = slot_at(street, side * post_aside, post_behind);
    post.flags = officer_post;
    slots.push_back(post);
  }
  if (barrier) {
    RoadBlockSpec switched = slot_at(street, 0, -post_behind);
    switched.instance_id = *barrier;  // sets the instance flag
    slots.push_back(switched);
  }
  slots.push_back(std::nullopt);
  return slots;
}

}  // namespace brenvik::tools
