/*
 * Builds the police record a player starts with, its police state and its combat state both seeded
 * from the one seed passed in.
 */
#include "brenvik/multisim/police/player_police.hpp"

#include "brenvik/sim/car_clips/car_clips.hpp"

namespace brenvik::multisim {

PlayerPolice new_player_police(bool police_on, bool witnesses, std::uint64_t seed, sim::FrameOrigin origin,
                               const sim::CarClips& officer_car_clips) {
  PlayerPolice record;
  record.state = game::new_police_state(police_on, witnesses, seed);
  // The origin shifts x and z only; height has none.
  record.state.origin = {static_cast<float>(origin.x), 0, static_cast<float>(origin.z)};
  record.combat = game::new_combat_state(police_combat_config, seed ^ combat_seed_mark);
  record.combat.clip_map = sim::clone_car_clips(officer_car_clips);
  return record;
}

}  // namespace brenvik::multisim
