#pragma once
// How a pedestrian notices danger in its brain step: cars that touch it or come at it, the
// reaction the pedestrian step queued for it, players who aim at it, keep-away zones, and the
// mood that decides what it shouts.

#include <cstddef>
#include <optional>
#include <span>

#include "brenvik/game/peds/mod/peds_state.hpp"

namespace brenvik::game {

// The cars of the input in list order: pushes out of car bodies, knock-downs, bumps, Blocked
// behind a stopped car, dodges. Cars with a value that is not finite are passed over.
void perceive_cars(PedsState& state, std::size_t index, const PedStepInput& input);
// Files the cars of the list by the cells their sight reach covers, for the perceive_cars calls
// that follow with this very list (until forget_near_cars); the answers stay those of the walk
// over the whole list.
void file_near_cars(PedsState& state, std::span<const NearCar> cars);
void forget_near_cars(PedsState& state);
// The car hit the pedestrian at an impact speed (6 m/s or more kills).
void knock_down(PedsState& state, std::size_t index, const NearCar& car, float speed);
// Whether a stopped physical car of the list stands in the pedestrian's way (within 5 m ahead
// and 0.6 m of its line of sight).
bool blocked_ahead(const Ped& ped, std::span<const NearCar> cars);
// The pedestrian gets out of a car's way: flat against a wall beside it, or a step aside.
void dodge_car(PedsState& state, std::size_t index, const NearCar& car, const FrameCollision* collision);

// The queued reaction, once its delay has run out: a look (Watch) or a fright (KeepAway or Flee).
void take_pending_reaction(PedsState& state, std::size_t index, float dt);
// Hands up before a player whose aim ray passes within 0.9 m of the chest, 0.5 to 25 m away.
void notice_aiming_players(PedsState& state, std::size_t index, const PedStepInput& input);
// A calm walker inside a keep-away zone keeps away from the zone's point for 20 s.
void notice_keep_away_zones(PedsState& state, std::size_t index);
// The bark mood of the activity, and the bark it calls for.
void update_bark_mood(PedsState& state, std::size_t index);

// A sight's answers for the cars and the aiming players from where the pedestrian stands; reads
// the state and the input only (the cars filed for the brain pass).
void look_at_cars_and_aims(const PedsState& state, std::size_t index, const PedStepInput& input, PedSight& sight);
// The pedestrian's sight of this brain pass while it holds for the record and its place, else none.
const PedSight* sight_for(const PedsState& state, std::size_t index);

// The player nearest to a point among the present players of the input (the own one first).
std::optional<FocusPlayer> nearest_player(const PedStepInput& input, const Vec3& point);
// Whether a player's aim ray is valid: the own record with a presence tag of 1, or 3 and more
// but not 0xFFFFFFFF; another record with any tag but 0 and 2.
bool player_aims(const FocusPlayer& player, bool own_focus);

}  // namespace brenvik::game
