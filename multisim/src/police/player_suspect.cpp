/*
 * Turns what is known of a player into the suspect his police act on, and converts position and
 * heat into the forms the police and the notices use. `player_suspect` combines the player's
 * motion with his summary and calls `player_heading` for a direction that is usable even when the
 * input is not.
 */
#include "brenvik/multisim/police/player_suspect.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brenvik/game/path/zones.hpp"

namespace brenvik::multisim {
namespace {

constexpr std::array<std::string_view, 4> police_car_models = {"cvectra", "cfiesta", "ctransit", "unmarked"};

}  // namespace

bool is_police_car_model(std::string_view model) {
  return std::find(police_car_models.begin(), police_car_models.end(), model) != police_car_models.end();
}

Vec3 player_heading(const PolicePlayer& player, const PoliceSummary& summary) {
  const float x = player.in_car ? player.car_facing.x : summary.foot_facing.x;
  const float z = player.in_car ? player.car_facing.z : summary.foot_facing.z;
  // A zero facing makes the inverse infinite and an overflowing one makes it 0; both, like NaN,
  // fall back to +z. A facing of (3, 4) has inverse 0.2 and gives (0.6, 0.8).
  const float inverse = 1.0f / std::sqrt(x * x + z * z);
  if (std::isfinite(inverse) && inverse > 0) return {x * inverse, 0, z * inverse};
  return {0, 0, 1};
}

game::Suspect player_suspect(const PolicePlayer& player, const PoliceSummary& summary,
                             std::span<const std::string> car_models) {
  game::Suspect suspect;
  const bool driving = player.in_car;
  if (driving && summary.car_model) {
    // A model missing from the list leaves the vehicle empty, though `in_car` is still set.
    const auto row = std::find(car_models.begin(), car_models.end(), *summary.car_model);
    if (row != car_models.end())
      suspect.vehicle = game::SuspectVehicle{static_cast<std::uint32_t>(row - car_models.begin()),
                                             summary.car_color / 3};
  }
  suspect.health = summary.health;
  // No traffic model carries a model value: the description's value is 0 for every car.
  suspect.car_model_value = 0;
  suspect.in_car = driving;
  suspect.threat = !driving && summary.foot_flag != 0;
  suspect.police_car = driving && summary.car_model && is_police_car_model(*summary.car_model);
  suspect.hidden = false;
  suspect.position = player.position;
  suspect.velocity = player.velocity;
  suspect.heading = player_heading(player, summary);
  suspect.targetable = summary.present != 0;
  suspect.watched = false;
  return suspect;
}

std::uint8_t police_zone(const Vec3& position, sim::FrameOrigin origin, std::uint8_t zone_class) {
  // Adding the origin turns the bubble-frame position into world metres, in double so that it is
  // rounded once.
  const float x = static_cast<float>(double(position.x) + double(origin.x));
  const float z = static_cast<float>(double(position.z) + double(origin.z));
  return game::zone_mode_at(x, z, std::nullopt, zone_class != 0);
}

std::uint8_t notice_heat(float heat) {
  // 42.5 gives 43, 130 is capped to 100, and NaN or anything below a half gives 0.
  const float rounded = std::round(heat);
  if (!(rounded > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(rounded, 100.0f));
}

}  // namespace brenvik::multisim
