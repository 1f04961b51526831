#pragma once
// What every move of a player's police record does to it: into another frame (the hand-over
// between bubbles and the region move) and into a bubble's records.

#include <cstdint>

#include "brenvik/multisim/world.hpp"

namespace brenvik::multisim {

// Moves the record by the frame offset: its police state and combat state, the first position of
// each queued report and the `from` of each queued hit (directions are never shifted).
void shift_police_record(PlayerPolice& record, const Vec3& offset);

// Everything of the record is taken down: its units' cars are released in `traffic` (none: the
// bubble has no traffic, so no car of it exists) and its characters removed.
void disband_police_record(PlayerPolice& record, sim::TrafficSim* traffic);

// Puts the record under `player`, disbanding first a record already there against `traffic`.
void arrive_police_record(PoliceRecords& records, std::uint32_t player, PlayerPolice record,
                          sim::TrafficSim* traffic);

}  // namespace brenvik::multisim
