#pragma once
// Cars stuck behind something that will not clear: a timer per car that runs while the car stands
// blocked, the list of cars whose timer ran out, and turning those cars round onto the oncoming
// lane beside them along a recorded manoeuvre track.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/game/traffic/mod/traffic_state.hpp"

namespace brenvik::game::traffic {

struct StallEntry {
  std::uint64_t car = 0;  // index in the car list
  float gap = 0;          // to the blocker, metres
  bool operator==(const StallEntry&) const = default;
};

// What the lane phase of this step found in front of a car.
struct StallReport {
  bool blocked = false;        // something blocks the car
  bool blocker_stays = false;  // a blocking car that will not move
  float gap = 0;               // to the blocker (for a near dead end, the distance left less L)
  bool signal_held = false;    // the car waits at a signal
};

// The seconds a car stands blocked before it turns round: 15 behind a car that will not move,
// else 4 to 8 from a hash of its id.
float stall_limit(CarId id, bool blocker_stays);

// One step of car `index`'s stall timer (only with the lane logic): it runs while the car, without
// an order, kinematic and not shifting lanes, stands blocked and not held at a signal, and is
// reset otherwise; past the limit the car is appended to `stall_list` (the timer keeps running).
// Stops the process on an index out of range.
void update_stall_timer(TrafficState& state, std::size_t index, const StallReport& report,
                        std::vector<StallEntry>& stall_list);

// Turns each listed car round, in list order, onto the nearest oncoming lane within 8 m: a track
// that first backs up by up to 6 m and keeps more than 3.5 m from every other car and rider
// obstacle. A car that cannot turn has its timer lowered by 1 s and is listed again later. The
// list is emptied.
void turn_stalled_cars(TrafficState& state, std::span<const Obstacle> rider_obstacles, std::vector<StallEntry>& stall_list);

}  // namespace brenvik::game::traffic
