/*
 * Builds the starting state of the ped simulation and fills in single peds, next to small tests
 * and accessors over that state. new_peds_state corrects the configuration, derives the limits and
 * spacings from it and seeds the generator that new_ped later draws from, so the order in which
 * peds are made decides their traits. open_populated_lanes gives the populated lanes that are not
 * closed in ascending order, the order lane_mark_points relies on to reuse its cached points.
 */
#include "brenvik/game/peds/mod/peds_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "brenvik/core/log.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::game {

namespace {

const core::log::Logger& peds_log() {
  static const core::log::Logger logger("brenvik_game::peds");
  return logger;
}

}  // namespace

bool is_cop_model(std::string_view path) {
  return path == "cast/cop3.bnt" || path == "cast/cop4.bnt" || path == "cast/cop10_female.bnt" ||
         path == "cast/cop11_female.bnt";
}

bool in_calm_group(const PedActivity& s) {
  return std::holds_alternative<activity::Walk>(s) || std::holds_alternative<activity::Idle>(s) ||
         std::holds_alternative<activity::Blocked>(s);
}

bool is_dead(const PedActivity& s) { return std::holds_alternative<activity::Dead>(s); }

// The clock and the waypoint belong to the activity being left, so they are reset with it;
// turn_toward_heading, for one, turns at half rate while state_time is below 0.2.
void enter_activity(Ped& ped, PedActivity state) {
  ped.state = std::move(state);
  ped.state_time = 0;
  ped.waypoint.reset();
}

// Presence 2 counts as absent for everyone, while 0xFFFFFFFF counts as absent only when own_focus
// is set.
bool player_present(const FocusPlayer& player, bool own_focus) {
  return player.presence != 2 && !(own_focus && player.presence == 0xFFFFFFFFu);
}

PedsState new_peds_state(const PedsConfig& given, std::shared_ptr<const FootwayGraph> footways,
                         PedPopulation population, std::uint64_t seed) {
  PedsConfig config = given;
  // The level indexes ped_level_factors below, so it must be capped before that read.
  if (config.level > 4) {
    peds_log().warn("peds: level {} is above 4; 4 is used", config.level);
    config.level = 4;
  }
  // A NaN would pass the comparison with 0, hence the separate finite test. Zero is accepted and
  // is lifted by the 0.05 floor below.
  if (!std::isfinite(config.density) || config.density < 0) {
    peds_log().warn("peds: density {} is not a finite number of at least 0; 1.0 is used", config.density);
    config.density = 1.0f;
  }
  PedsState state;
  state.config = config;
  state.population = std::move(population);
  // A null graph becomes an empty one, because footways_of dereferences the pointer without a
  // test.
  state.footways = footways ? std::move(footways) : std::make_shared<const FootwayGraph>();
  const float f = ped_level_factors[config.level];
  // The floor keeps the spacing divisions away from zero. Capacity and batch use g, which is never
  // below 1, so a low density only widens the spacing: e = 0.5 gives capacity 399 and spacings 50
  // and 100, while e = 2 gives 798, 12.5 and 25.
  const float e = core::fmin(core::fmax(f * config.density, 0.05f), 4.0f);
  const float g = core::fmax(e, 1.0f);
  state.capacity = core::round_saturate<std::uint64_t>(399.0f * g);
  state.spawn_batch = std::max<std::uint64_t>(core::round_saturate<std::uint64_t>((config.alt_walker ? 64.0f : 17.0f) * g), 1);
  state.narrow_spacing = 25.0f / e;
  state.wide_spacing = 50.0f / e;
  state.rng = core::XorShift64Star::seeded(seed);
  state.focus.push_back(FocusPoint{});
  return state;
}

Ped new_ped(PedsState& state, PedId id, std::uint64_t model, const Vec3& position, float heading) {
  const PedModel& entry = state.population.models.at(model);
  Ped ped;
  ped.id = id;
  ped.model = model;
  ped.woman = entry.woman ? 1 : 0;
  ped.cop = is_cop_model(entry.path) ? 1 : 0;
  // A model without health gets 1, since a ped whose health is not above 0 is passed over by the
  // walkers as dead.
  const float health = entry.health == 0 ? 1.0f : static_cast<float>(entry.health);
  ped.vitals.health = health;
  ped.vitals.max_health = health;
  ped.vitals.recover_delay = (entry.flags & 0x08) != 0 ? 1.0f : 0.0f;
  ped.vitals.head_kills = (entry.flags & 0x04) != 0;
  // These draws share one generator, so adding or reordering one changes every later ped made from
  // the same seed.
  ped.walk_speed = state.rng.uniform() * 0.30000007f + 1.3f;
  ped.timidity = state.rng.uniform() * 0.026999950f + 0.91f;
  ped.lat = state.rng.uniform() * 1.2f - 0.6f;
  ped.variation = static_cast<std::uint8_t>(state.rng.step() & 3);
  ped.home_lat = ped.lat;
  ped.pos = position;
  ped.heading = heading;
  ped.ground = position.y;
  ped.stuck.saved = position;
  return ped;
}

PedId take_ped_id(PedsState& state) {
  // Id 0 is never handed out, also when the counter comes back to it.
  if (state.next_id == 0) state.next_id = 1;
  return PedId{state.next_id++};
}

const FootwayGraph& footways_of(const PedsState& state) { return *state.footways; }

std::vector<std::uint32_t> open_populated_lanes(const PedsState& state) {
  const std::size_t lanes = state.footways ? state.footways->lanes.size() : 0;
  const std::size_t words = (lanes + 63) / 64;
  std::vector<std::uint32_t> out, past;
  out.reserve(state.populated_lanes.size());
  // With 6400 lanes there are 100 words, so fewer than 50 populated lanes take the sorting path;
  // on small graphs the limit is 16.
  if (state.populated_lanes.size() < std::max<std::size_t>(words / 2, 16)) {
    // A few lanes: sorted, cheaper than reading a bit for every lane of the graph.
    for (const auto& [lane, allowed] : state.populated_lanes)
      if (state.closed_lanes.empty() || !state.closed_lanes.contains(lane)) out.push_back(lane);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Many: ascending without a sort of them all, a bit for each lane of the graph read in order,
  // and after those the lanes past the graph's (which no spawn pass lists), sorted by themselves.
  std::vector<std::uint64_t> bits(words, 0);
  for (const auto& [lane, allowed] : state.populated_lanes) {
    if (!state.closed_lanes.empty() && state.closed_lanes.contains(lane)) continue;
    if (lane < lanes) bits[lane / 64] |= std::uint64_t{1} << (lane % 64);
    else past.push_back(lane);
  }
  // Clearing the lowest set bit each time yields the lanes in ascending order: bit 3 of word 1 is
  // lane 67.
  for (std::size_t w = 0; w < bits.size(); ++w)
    for (std::uint64_t b = bits[w]; b != 0; b &= b - 1)
      out.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
  std::sort(past.begin(), past.end());
  // Each of these is at least the graph's lane count, so appending them keeps the whole list
  // ascending.
  out.insert(out.end(), past.begin(), past.end());
  return out;
}

}  // namespace brenvik::game
