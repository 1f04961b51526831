#pragma once
// The operations through which the simulation, the network and the pedestrian rules change a
// bubble's pedestrians between (and inside) steps: spawn requests, removal, commands, ragdoll
// claims, car impacts and combat hits, witnesses, barks and sounds, moving to a new frame or
// footway graph, and hand-over between bubbles. Each queues its events on the state.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/game/combat/hitbox/capsules.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/peds/mod/placement.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {

inline constexpr std::size_t max_spawn_requests = 64;
inline constexpr std::size_t max_requested_models = 64;

// Whether a model path is one the population can hold: lower-cased, "cast/{n}.bnt" with n of 1
// to 32 characters from a-z, 0-9 and '_'.
bool valid_ped_model_path(std::string_view path);

// Queues a spawn and fulfils what it can at once. Returns the id the pedestrian will have, or 0
// when the request is refused (a position or heading that is not finite, a bad model path, or 64
// requests or requested names already).
PedId ped_spawn_request(PedsState& state, PedSpawnRequest request);
// Fulfils the queued requests whose model is loaded; the others stay queued.
void peds_spawn_pending(PedsState& state);
// A model that could not be loaded: the requests naming it are dropped without an event and the
// name leaves the requested names.
void peds_model_failed(PedsState& state, std::string_view path);
void ped_remove(PedsState& state, PedId id);
// Takes the pedestrian out (the last one moves into its index) and queues Despawned.
void ped_despawn(PedsState& state, std::size_t index);
// Keeps only scripted and keep requests, and despawns every pedestrian that is neither held,
// scripted nor keep.
void peds_drop_ambient(PedsState& state);

void ped_command(PedsState& state, PedId id, const PedCommand& command);
bool ped_claim(PedsState& state, PedId id);
// A position or velocity that is not finite changes nothing.
void ped_hit_by_car(PedsState& state, PedId id, const Vec3& position, const Vec3& velocity, bool sound);

struct PedHitShape {
  std::uint32_t actor = 0;  // the id plus ped_actor_base
  HitCapsules capsules;
};
void peds_hit_shapes_near(const PedsState& state, const Vec3& point, float radius, std::vector<PedHitShape>& out);

void ped_hurt(PedsState& state, PedId id, float amount, std::uint8_t part, const Vec3& direction, HurtCause cause);
void ped_witness(PedsState& state, std::size_t index, Crime crime);
void ped_bark(PedsState& state, std::size_t index, BarkKind kind);
void ped_push_sound(PedsState& state, std::size_t index, std::string_view id);
// The pedestrian indices of the 3 x 3 ped-grid cells around (x, z).
void peds_in_cells_near(const PedsState& state, float x, float z, std::vector<std::uint32_t>& out);

// Of the indices in the (2 reach + 1)^2 ped-grid cells around (x, z), in the order in which
// peds_in_cells_near lists them (cells x then z ascending, each cell's list in order), those whose
// record may now stand in the box: every one that does, and perhaps some that do not. Through the
// grid's places when they were made with the grid. With `places`, also each one's place now, in
// the same order (zero for an index past the records).
void peds_in_box_near(const PedsState& state, float x, float z, std::int64_t reach, const PedBox& box,
                      std::vector<std::uint32_t>& out, std::vector<PedPlace>* places = nullptr);
// The least of the indices peds_in_box_near lists for which `meets` holds, or none. `meets` is
// asked of some of them only, in no set order, and must not change the state.
std::optional<std::uint32_t> peds_least_in_box_near(const PedsState& state, float x, float z, std::int64_t reach,
                                                    const PedBox& box, const std::function<bool(std::uint32_t)>& meets);
// Of the records peds_in_box_near(state, test.x, test.z, 1, box, ...) lists, those other than
// `self` and within the records that pass the test, in the same order, with where each stands
// ahead and aside, which of the two parts of the test it passes and whether the grid keeps its
// motion: written to out[0 .. n) (grown as needed) and n returned.
std::size_t peds_near_or_ahead(const PedsState& state, std::size_t self, const PedBox& box, const PedStripTest& test,
                               std::vector<PedNeighbour>& out);
// Whether peds_near_or_ahead may judge the places eight at a time where the processor can (the
// default) rather than four: the two give the same answers to the bit (tests hold them equal).
void peds_allow_wide_scan(bool allowed);
// Whether the questions now judge the places eight at a time.
bool peds_wide_scan();
// Makes the grid's places from ped_grid (peds_build_grid calls it).
void peds_build_places(PedsState& state);
// Notes that the record at `index` may have moved since the grid was built.
void peds_note_moved(PedsState& state, std::size_t index);
// Notes that the slot `index` holds another record, or none, since the grid was built (after the
// record was moved into it).
void peds_note_replaced(PedsState& state, std::size_t index);

// Moves everything that holds a frame position by -offset.
void peds_rebase(PedsState& state, const Vec3& offset);
// Installs a new footway graph, rebases, and maps every lane through `remap` (old lane -> new
// lane; an index past it gives none); a pedestrian whose lane has no new lane is despawned.
void peds_rehome(PedsState& state, const Vec3& offset, std::shared_ptr<const FootwayGraph> footways,
                 std::span<const std::optional<std::uint32_t>> remap);
// The same with the lane map as a function, asked only for the lanes in use.
void peds_rehome(PedsState& state, const Vec3& offset, std::shared_ptr<const FootwayGraph> footways,
                 const LaneRemap& remap);

struct HandedOverPed {
  Ped ped;
  PedModel model;
};
struct HandOverIds {
  PedId old_id;
  PedId new_id;
  std::uint64_t model = 0;
  bool operator==(const HandOverIds&) const = default;
};
// Appends the present records with fresh ids (absent ones are skipped, and so are records whose
// s, lat, home_lat, position, heading, velocity, fear, walked distance or health is not finite);
// no Spawned is queued.
std::vector<HandOverIds> peds_insert_handed_over(PedsState& state, std::span<const std::optional<HandedOverPed>> records);

// The models to have loaded around every focus point, without repeats.
std::vector<std::string> peds_wanted_models(PedsState& state);
// The same list as pointers to the population's own paths (valid until it changes), into `out`.
void peds_wanted_model_paths(PedsState& state, std::vector<const std::string*>& out);

// Whether a focus point with a view sees p: dot(unit(p - eye), look) > 0.5. Inline: the
// realisation asks it of every record.
inline bool focus_sees(const FocusPoint& focus, const Vec3& p) {
  if (!focus.has_view()) return false;
  const Vec3 v = sub(p, focus.eye);
  const float l = length(v);
  if (!(l > 0)) return false;
  return dot(scale(v, 1.0f / l), focus.look) > 0.5f;
}

}  // namespace brenvik::game
