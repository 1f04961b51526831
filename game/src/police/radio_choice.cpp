/*
 * Decides what the police radio says and feeds it out clip by clip. Each call of radio_choice runs
 * the cooldowns down, notes when the last chasing unit has gone, picks one reason from the set
 * bits and has transmit queue the clips for it. After that it hands at most one queued clip to
 * radio_out, provided the voice is free. The cooldowns, the last reason and the queue live in
 * PoliceState and carry over between calls.
 */
#include "brenvik/game/police/radio_choice.hpp"

#include <array>

#include "brenvik/core/num.hpp"
#include "brenvik/game/police/radio/transmission.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

// The message base of each reason 0 to 25; 0: not radioed.
constexpr std::array<std::uint32_t, radio_reasons> reason_messages{
    0, 0, 0, 0, 1434, 1436, 1451, 1297, 0, 990, 1321, 1443, 1412, 1444, 998, 1411,
    0, 0, 0, 0, 0,    0,    0,    0,    1299, 993,
};

constexpr std::uint32_t first_loud_reason = 8;  // reasons below it go quiet above `radio_heat`

std::size_t chasing_units(const PoliceState& police) {
  std::size_t n = 0;
  for (const PoliceUnit& unit : police.units) n += is_chasing(unit.tactic) ? 1 : 0;
  return n;
}

// Every candidate (set and cooled down) is silenced for 15 s; the highest one other than the
// last reason is chosen.
std::optional<std::uint32_t> choose_reason(PoliceState& police) {
  std::optional<std::uint32_t> chosen;
  for (std::uint32_t r = 0; r < radio_reasons; ++r) {
    if ((police.reasons & (1u << r)) == 0 || police.radio_cooldowns[r] > 0) continue;
    police.radio_cooldowns[r] = radio_reason_cooldown;
    if (police.radio_last != std::optional<std::uint64_t>(r)) chosen = r;
  }
  return chosen;
}

void transmit(PoliceState& police, std::uint32_t message, const Suspect& suspect) {
  // Drawn from the same generator that radio_transmission goes on to use, so the voice comes first
  // in the sequence.
  const auto voice = static_cast<std::uint32_t>(police.rng.next() & 1);
  RadioDescription description;
  // Without a vehicle the transmission has no direction part, and in a pursuit it names the car in
  // general terms.
  if (suspect.in_car && suspect.vehicle)
    description.vehicle =
        RadioVehicle{suspect.vehicle->model, suspect.vehicle->group, suspect.heading.x, suspect.heading.y,
                     suspect.heading.z};
  // player_pos is relative to origin; the division lookup is given the sum.
  const Vec3 world = police.player_pos + police.origin;
  description.x = world.x;
  description.y = world.y;
  description.z = world.z;
  description.heat = police.heat;
  description.pursued = police.pursuit;
  const std::vector<RadioClip> clips = radio_transmission(message, voice, police.rng, description);
  // A transmission that comes while another is still playing is lost.
  if (police.radio_queue.empty()) police.radio_queue.insert(police.radio_queue.end(), clips.begin(), clips.end());
}

}  // namespace

std::optional<std::uint32_t> radio_reason_message(std::uint32_t reason) {
  if (reason >= reason_messages.size() || reason_messages[reason] == 0) return std::nullopt;
  return reason_messages[reason];
}

void radio_choice(PoliceState& police, float dt, const Suspect& suspect, bool voice_busy) {
  for (float& cooldown : police.radio_cooldowns) cooldown = core::fmax(0.0f, cooldown - dt);

  const std::size_t chasing = chasing_units(police);
  // Only the step from some chasing units to none raises the bit, so chasing_last must be updated
  // after this test.
  if (chasing == 0 && police.chasing_last != 0) police.reasons |= 1u << reason_bit_chase_lost;
  police.chasing_last = chasing;

  if (const std::optional<std::uint32_t> reason = choose_reason(police))
    if (const std::optional<std::uint32_t> message = radio_reason_message(*reason)) {
      // radio_last stays as it was here, so a dropped reason is not barred as the last one once
      // its cooldown has run out.
      if (*reason < first_loud_reason && police.heat > police.radio_heat) {
        // Dropped at high heat: the radio has louder things to say.
      } else if (*reason == reason_bit_chase_lost && suspect.hidden) {
        // Nothing is said about a hidden suspect, but the reason still counts as the last one
        // spoken.
        police.radio_last = *reason;
      } else {
        transmit(police, *message, suspect);
        police.radio_last = *reason;
      }
    }

  // This comes after the choice, so the first clip of a new transmission can go out in the same
  // call. The rest follow one per call while the voice is free.
  if (!voice_busy && !police.radio_queue.empty()) {
    const RadioClip clip = police.radio_queue.front();
    police.radio_queue.pop_front();
    police.radio_out.push_back({0, clip.clip, clip.variation, {}});
  }
}

}  // namespace brenvik::game
