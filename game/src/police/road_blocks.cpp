/*
 * Runs the road blocks around the player through their stages. A site that comes near may become
 * active, an active one gets its cars and officers when the player is closer still, a radio call
 * follows at short range, and distance takes it all down again. The state of each site sits in
 * police.road_blocks under the site id, while its units and officers are found again by the site
 * number stored in them.
 */
#include "brenvik/game/police/road_blocks.hpp"

#include <algorithm>
#include <cmath>

#include "brenvik/core/num.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/state/combat_state.hpp"
#include "brenvik/game/police/officers/characters.hpp"
#include "brenvik/game/police/spawning.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/game/world/vec_math.hpp"

namespace brenvik::game {
namespace {

constexpr float block_check = 0.25f;
constexpr float block_near = 300.0f;
constexpr float block_raise = 150.0f;
constexpr float block_announce = 40.0f;
constexpr float announce_gap = 60.0f;
constexpr float block_view_cone = 0.5f;
constexpr float chance_from = 50.0f;
constexpr float chance_cap = 80.0f;
constexpr float heavy_from = 75.0f;
constexpr std::uint8_t normal_block = 1, heavy_block = 5;
constexpr std::uint8_t officers_too = 4;  // mode bit 2
constexpr std::uint32_t announce_even = 1259, announce_odd = 1260;
constexpr std::uint32_t spawn_allowed_bit = 1u << 1;
constexpr const char* default_block_car = "cvectra";

bool is_car_item(const SetupItem& item) {
  const auto* placed = std::get_if<PlacedSetupItem>(&item);
  return placed != nullptr && placed->flags != 2 && placed->flags != 4;
}

// The site is near: within 300 m and, with a camera, inside its cone.
bool site_near(const RoadBlockSite& site, float d, const std::optional<PoliceCamera>& camera) {
  // Written as a negated comparison so that a distance that is not a number counts as not near.
  if (!(d < block_near)) return false;
  if (!camera) return true;
  const float cl = std::hypot(camera->direction.x, camera->direction.z);
  const float sx = site.position.x - camera->position.x, sz = site.position.z - camera->position.z;
  const float sl = std::hypot(sx, sz);
  if (!(cl > 0) || !(sl > 0)) return false;
  // The flat cosine between view and site must exceed 0.5, so the site lies within 60 degrees of
  // the view direction. Height is ignored, and a zero length was refused above because it would
  // divide by zero.
  return (camera->direction.x * sx + camera->direction.z * sz) / (cl * sl) > block_view_cone;
}

std::optional<std::uint8_t> activation_mode(PoliceState& police, const traffic::TrafficState& traffic,
                                            std::uint32_t site) {
  // A forced site skips both the permission bit and the draw by heat, and brings its own mode.
  if (const auto forced = traffic.forced_road_blocks.find(site); forced != traffic.forced_road_blocks.end())
    return forced->second;
  if ((police.allowed & spawn_allowed_bit) == 0) return std::nullopt;
  // The heat serves as a percentage: at 60 the draw succeeds about six times in ten, at 80 or more
  // about eight in ten, and at 50 or less no draw is made.
  const float h = core::fmin(police.heat, chance_cap);
  if (!(h > chance_from)) return std::nullopt;
  const float r = police.rng.uniform() * 100.0f;
  if (!(h > r)) return std::nullopt;
  return police.heat >= heavy_from ? heavy_block : normal_block;
}

void raise_block(PoliceState& police, RoadBlock& block, const RoadBlockSite& site, traffic::TrafficState& traffic,
                 CombatState& combat) {
  std::vector<SetupItem> items;
  // A heavy block, 5, contains the bit 4 and takes all items of the site. A normal block, 1, does
  // not, so switches and officer points are left out and only cars remain.
  for (const SetupItem& item : site.items)
    if ((block.mode & officers_too) != 0 || is_car_item(item)) items.push_back(item);
  SpawnedSetup spawned = spawn_police_setup(traffic, items);

  std::vector<std::string> names;
  for (const SetupItem& item : items)
    if (const auto* placed = std::get_if<PlacedSetupItem>(&item); placed && !placed->model.empty() &&
                                                                  (placed->flags & 6) == 0)
      names.push_back(core::ascii_lowercase(placed->model));
  for (std::size_t i = 0; i < spawned.cars.size(); ++i) {
    add_unit(police, spawned.cars[i], i < names.size() ? names[i] : default_block_car, tactic::Blocking{});
    // add_unit appends, so the last unit is the new one. Its site number lets take_down_block find
    // it, and the crew count that add_unit set is put to 0.
    PoliceUnit& unit = police.units.back();
    unit.site = site.id;
    unit.crew_count = 0;
  }
  for (std::uint32_t value : spawned.switches) police.switches.push_back({value, 1});
  for (const SetupPoint& point : spawned.points) {
    const Vec3 p = point.position;
    // The officer is turned towards the player. With x before z in atan2, heading 0 looks along
    // positive z.
    const float heading = std::atan2(police.player_pos.x - p.x, police.player_pos.z - p.z);
    OfficerOnFoot officer;
    officer.npc = spawn_police_officer(combat, random_cop_model(police.rng), p, heading);
    officer.site = site.id;
    officer.post = p;
    police.officers.push_back(officer);
  }
  block.spawned = std::move(spawned);
}

void take_down_block(PoliceState& police, RoadBlock& block, traffic::TrafficState& traffic, CombatState& combat) {
  if (block.spawned) {
    for (CarId car : block.spawned->cars) traffic::release_car(traffic, car);
    for (std::uint32_t value : block.spawned->switches) police.switches.push_back({value, 0});
    // Counting down keeps the indices still to be visited valid when a unit is taken out of the
    // list.
    for (std::size_t i = police.units.size(); i-- > 0;)
      if (police.units[i].site == block.site) take_unit(police, i);
    std::erase_if(police.officers, [&](const OfficerOnFoot& officer) {
      if (officer.site != block.site) return false;
      // The character must go while the entry still holds its id.
      remove_npc(combat, officer.npc.value);
      return true;
    });
  }
  block.spawned.reset();
  // The map entry stays, but with its flags cleared the site can be activated again on the next
  // approach.
  block.active = false;
  block.near = false;
  block.radio_said = false;
}

}  // namespace

void road_blocks_step(PoliceState& police, float dt, traffic::TrafficState& traffic, CombatState& combat,
                      const std::optional<PoliceCamera>& camera) {
  // The pause between announcements runs on every call, ahead of the quarter-second gate below.
  police.roadblock_delay = core::fmax(0.0f, police.roadblock_delay - dt);
  police.roadblock_tick -= dt;
  if (police.roadblock_tick > 0) return;
  police.roadblock_tick = block_check;

  for (const RoadBlockSite& site : police.road_block_sites) {
    const float d = distance(site.position, police.player_pos);
    const bool near = site_near(site, d, camera);
    // References into the map stay valid as it grows: the entry is the one found or inserted.
    RoadBlock& block = police.road_blocks.try_emplace(site.id, RoadBlock{site.id}).first->second;
    // The chance is taken on the change from far to near, not on each check. While the block is
    // inactive, turning the camera away and back counts as a new approach.
    if (near && !block.near && !block.active)
      if (const std::optional<std::uint8_t> mode = activation_mode(police, traffic, site.id)) {
        block.active = true;
        block.mode = *mode;
        police.events.emplace_back(police_event::RoadBlock{site.id, *mode});
      }
    block.near = near;
    if (!block.active) continue;

    if (d < block_raise && !block.spawned) raise_block(police, block, site, traffic, combat);
    // roadblock_delay is shared by all sites, so a second block reached within 60 seconds of an
    // announcement has to wait for its own.
    if (block.spawned && d < block_announce && !block.radio_said && police.roadblock_delay <= 0) {
      block.radio_said = true;
      police.roadblock_delay = announce_gap;
      const std::uint64_t draw = police.rng.next();
      police.radio_out.push_back({0, draw % 2 == 0 ? announce_even : announce_odd, 0, {}});
    }
    // Only distance counts here: an active block stays up when the camera turns away from it.
    if (d > block_near) take_down_block(police, block, traffic, combat);
  }
}

}  // namespace brenvik::game
