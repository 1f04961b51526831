#include "brenvik/net/server/replication/world_entities.hpp"

#include <unordered_set>

#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/mod/car_pose.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "server/world_vectors.hpp"

namespace brenvik::net::server {
namespace {

std::uint64_t pair_key(std::uint32_t bubble, std::uint32_t id) { return (std::uint64_t{bubble} << 32) | id; }

// The rotation a car is drawn with: its body's while the vehicle physics drive it, else its
// kinematic pose's.
game::Quat car_rotation(const game::traffic::TrafficCar& car) {
  game::Quat q;
  if (const auto* body = std::get_if<game::traffic::Body>(&car.motion); body && body->state)
    q = body->state->orientation;
  else if (const game::traffic::KinematicPose* pose = game::traffic::kinematic_pose_of(car))
    q = pose->rotation;
  return q;
}

std::optional<protocol::FrameOrigin> frame_of(const multisim::MultisimWorld& world, const multisim::Bubble& bubble) {
  if (!multisim::floating_frames_on(world)) return std::nullopt;
  return protocol::FrameOrigin{bubble.origin_x, bubble.origin_z};
}

// Each police of the bubble in ascending character id, each one's officers in view order.
void add_officers_of(TablePass& pass, const multisim::Bubble& bubble, std::optional<protocol::FrameOrigin> origin) {
  for (const auto& [character, police] : bubble.police)
    for (const multisim::PoliceOfficerView& view : multisim::police_units_view(police))
      add_entity(pass, officer_entity(*pass.table, character, view, origin));
}

// No traffic car drives, and no pedestrian (a body thrown by a car included) moves, faster than
// this: a record that moved further since the last tick was put elsewhere under its id (a repair
// onto its lane, a placement) and did not travel there.
constexpr float fastest_car = 70.0f;  // metres per second
constexpr float fastest_person = 30.0f;

// The velocity a traffic car or a pedestrian holds is not how it moves: a car's is its forward
// speed (sideways moves, reversing and manoeuvre tracks aside), a pedestrian's what its steering
// asks for while walls, other walkers, cars, players and its ragdoll move it besides. A viewer
// is told how the record really moved since the table's sample of the tick before; a record
// without that sample (new, or back after a gap) or put elsewhere since keeps the velocity it was
// made with.
void set_moved_velocity(const EntityTable& table, std::uint32_t tick, NetEntity& record, float fastest) {
  const auto found = table.history.find(record.id);
  if (found == table.history.end() || found->second.empty()) return;
  const PositionSample& last = found->second.back();
  if (last.tick + 1 != tick) return;
  const glm::vec3 velocity = (record.world - glm::vec3{last.x, last.y, last.z}) * (1.0f / tick_seconds);
  if (!(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z <= fastest * fastest)) return;
  record.state.velocity = protocol::encode_velocity(velocity);
}

void add_moving_entity(TablePass& pass, NetEntity record, float fastest) {
  NetEntity& added = add_entity(pass, std::move(record));
  set_moved_velocity(*pass.table, pass.tick, added, fastest);
}

// A car's record without its names.
NetEntity car_record(std::uint32_t bubble, const game::traffic::TrafficCar& car, std::uint8_t state_bits,
                     std::optional<protocol::FrameOrigin> origin) {
  NetEntity record;
  record.key = car_key(bubble, car.id.value);
  record.kind = protocol::EntityClass::Car;
  record.value = car.paint;  // the owner value the car was spawned with
  const game::traffic::CarPose pose = game::traffic::car_pose(car);
  const WorldPoint point = world_point(to_glm(pose.position), origin);
  record.world = point.world;
  const protocol::EncodedRotation rotation = protocol::encode_rotation(car_rotation(car));
  record.state.pose = {point.centimetres, rotation.index, rotation.components};
  record.state.velocity = protocol::encode_velocity(to_glm(pose.velocity));
  record.state.state = state_bits;
  return record;
}

// A pedestrian's record without its model's name.
NetEntity ped_record(std::uint32_t bubble, const game::Ped& ped, std::optional<protocol::FrameOrigin> origin) {
  NetEntity record;
  record.key = ped_key(bubble, ped.id.value);
  record.kind = protocol::EntityClass::Person;
  record.value = ped.variation;  // the byte it was made with
  const WorldPoint point = world_point(to_glm(ped.pos), origin);
  record.world = point.world;
  const protocol::EncodedRotation rotation = protocol::encode_rotation(heading_rotation(ped.heading));
  record.state.pose = {point.centimetres, rotation.index, rotation.components};
  record.state.velocity = protocol::encode_velocity(to_glm(ped.vel));
  record.state.state = ped_pose_code(ped.state);
  return record;
}

// A car's, pedestrian's or player's record made apart from the table, with the names it is to
// carry. A car's or pedestrian's velocity is how it moved (`fastest` bounds it); a player's is the
// one his record holds.
struct MadeRecord {
  NetEntity record;
  std::string_view model;
  std::optional<std::string_view> tag;
  float fastest = 0;
  bool moving = true;
  bool ready = false;  // it holds everything `add_entity` (`add_moving_entity` when moving) would give it
};

// Lookups by (bubble, car) and (bubble, pedestrian).
struct BubbleLookups {
  std::unordered_map<std::uint64_t, std::string_view> tag_of;
  std::unordered_set<std::uint64_t> claimed_peds;
};

// The bubble's cars and shown pedestrians in the order the pass adds them.
std::vector<MadeRecord> made_records(std::uint32_t bubble_id, const multisim::Bubble& bubble,
                                     const BubbleLookups& lookups, std::optional<protocol::FrameOrigin> origin) {
  std::vector<MadeRecord> made;
  if (bubble.traffic) {
    const game::traffic::TrafficState& traffic = bubble.traffic->traffic;
    for (const game::traffic::TrafficCar& car : traffic.cars) {
      std::optional<std::pair<bool, bool>> mark;
      if (const auto found = bubble.police_marks.find(car.id); found != bubble.police_marks.end())
        mark = std::pair<bool, bool>{found->second.in_action != 0, found->second.chasing != 0};
      std::optional<std::string_view> tag;
      if (const auto found = lookups.tag_of.find(pair_key(bubble_id, car.id.value)); found != lookups.tag_of.end())
        tag = found->second;
      made.push_back({car_record(bubble_id, car, car_state_bits(car, mark), origin),
                      traffic.models.at(car.model).name, tag, fastest_car});
    }
  }
  if (bubble.peds) {
    const game::PedsState& peds = bubble.peds->peds;
    for (const game::Ped& ped : peds.peds) {
      if (!ped.real || lookups.claimed_peds.contains(pair_key(bubble_id, ped.id.value))) continue;
      made.push_back({ped_record(bubble_id, ped, origin), peds.population.models.at(ped.model).path, std::nullopt,
                      fastest_person});
    }
  }
  return made;
}

// Gives a made record, from the table alone, what the pass would: its names when the table holds
// them already, then its id, slot, revision and velocity when the last pass had its key.
void make_ready(const EntityTable& table, std::uint32_t tick, MadeRecord& made) {
  NetEntity& record = made.record;
  record.model = interned_name(table, made.model);
  if (!record.model) return;
  if (made.tag) {
    record.tag = interned_name(table, *made.tag);
    if (!record.tag) return;
  }
  if (!give_known_id(table, record)) return;
  if (made.moving) set_moved_velocity(table, tick, record, made.fastest);
  made.ready = true;
}

// Adds a made record as the plain pass does; a ready one goes in as it is.
void add_made(TablePass& pass, MadeRecord& made) {
  if (made.ready) {
    if (made.record.player)
      ++(made.record.kind == protocol::EntityClass::Car ? pass.on_pool.player_cars : pass.on_pool.players);
    pass.records.push_back(std::move(made.record));
    ++pass.on_pool.records;
    return;
  }
  NetEntity& record = made.record;
  record.model = intern_entity_name(*pass.table, made.model);
  record.tag = made.tag ? intern_entity_name(*pass.table, *made.tag) : nullptr;
  if (made.moving) add_moving_entity(pass, std::move(record), made.fastest);
  else add_entity(pass, std::move(record));
}

// The players' records in the order `add_player_entities` adds them.
std::vector<MadeRecord> made_player_records(const multisim::MultisimWorld& world,
                                            const std::map<std::uint32_t, PlayerState>& player_states) {
  std::vector<MadeRecord> made;
  for (ShownPlayer& player : shown_players(world, player_states))
    made.push_back({std::move(player.record), player.model, std::nullopt, 0.0f, false});
  return made;
}

}  // namespace

std::uint8_t ped_pose_code(const game::PedActivity& activity) {
  namespace a = game::activity;
  return std::visit(
      [](const auto& s) -> std::uint8_t {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, a::Idle> || std::is_same_v<S, a::Wait> || std::is_same_v<S, a::Hold>)
          return 1;
        else if constexpr (std::is_same_v<S, a::Watch>)
          return 2;
        else if constexpr (std::is_same_v<S, a::Cross>) {
          // The first byte of a crossing is its pace: holding shows standing, a dive diving.
          const std::size_t pace = s.pace.index();
          return pace == 2 ? 1 : pace == 4 ? 7 : 3;
        } else if constexpr (std::is_same_v<S, a::Flee>)
          return 4;
        else if constexpr (std::is_same_v<S, a::Cower>)
          return 5;
        else if constexpr (std::is_same_v<S, a::HandsUp>)
          return 6;
        else if constexpr (std::is_same_v<S, a::Curious>)
          return s.car ? 2 : 0;  // twice its first byte, whether a car drew it
        else if constexpr (std::is_same_v<S, a::Dive> || std::is_same_v<S, a::Flatten>)
          return 7;
        else if constexpr (std::is_same_v<S, a::Knocked>)
          return 8;
        else if constexpr (std::is_same_v<S, a::Down>)
          return 9;
        else if constexpr (std::is_same_v<S, a::GetUp> || std::is_same_v<S, a::OutOfCar>)
          return 10;
        else if constexpr (std::is_same_v<S, a::Dead>)
          return 11;
        else
          return 0;  // walking, blocked, back to the pavement, unsticking, keeping away, stepping aside, going
      },
      activity);
}

std::uint8_t car_state_bits(const game::traffic::TrafficCar& car, std::optional<std::pair<bool, bool>> police_mark) {
  unsigned bits = game::traffic::car_is_active(car) ? 1u : 0u;
  bits |= (car.lights & 3u) << 1;
  if (car.brake_lights) bits |= 1u << 3;
  if (police_mark) bits |= (police_mark->first ? 1u << 4 : 0u) | (police_mark->second ? 1u << 5 : 0u);
  return static_cast<std::uint8_t>(bits);
}

NetEntity car_entity(EntityTable& table, std::uint32_t bubble, const game::traffic::TrafficState& traffic,
                     const game::traffic::TrafficCar& car, std::optional<std::string_view> tag,
                     std::uint8_t state_bits, std::optional<protocol::FrameOrigin> origin) {
  NetEntity record = car_record(bubble, car, state_bits, origin);
  record.model = intern_entity_name(table, traffic.models.at(car.model).name);
  if (tag) record.tag = intern_entity_name(table, *tag);
  return record;
}

NetEntity ped_entity(EntityTable& table, std::uint32_t bubble, std::string_view model, const game::Ped& ped,
                     std::optional<protocol::FrameOrigin> origin) {
  NetEntity record = ped_record(bubble, ped, origin);
  record.model = intern_entity_name(table, model);
  return record;
}

namespace {

// The bubbles' records, then (given their states) the players'. Each bubble's records, and the
// players', are made from the world and the last pass alone, so on the frame pool they are made
// side by side, the players' as one more job; they are added in bubble order, then the players',
// as one by one. The plain pass adds the players as `add_player_entities` does.
void add_world_entities(TablePass& pass, const multisim::MultisimWorld& world, std::span<const VehicleTag> tags,
                        std::span<const ClaimedPed> claimed,
                        const std::map<std::uint32_t, PlayerState>* player_states) {
  BubbleLookups lookups;
  for (const VehicleTag& t : tags) lookups.tag_of.insert_or_assign(pair_key(t.bubble, t.car.value), t.tag);
  for (const ClaimedPed& c : claimed) lookups.claimed_peds.insert(pair_key(c.bubble, c.ped));
  std::vector<std::pair<std::uint32_t, const multisim::Bubble*>> bubbles;
  for (const multisim::BubbleGroup& group : world.grouping.groups)
    if (const multisim::Bubble* bubble = multisim::bubble_by_id(world, group.id)) bubbles.emplace_back(group.id, bubble);
  std::vector<std::vector<MadeRecord>> made(bubbles.size() + 1);  // the last: the players'
  const auto make = [&](std::size_t i) {
    if (i < bubbles.size())
      made[i] = made_records(bubbles[i].first, *bubbles[i].second, lookups, frame_of(world, *bubbles[i].second));
    else if (player_states && pass.pooled)
      made[i] = made_player_records(world, *player_states);
    if (pass.pooled)
      for (MadeRecord& record : made[i]) make_ready(*pass.table, pass.tick, record);
  };
  if (pass.pooled) {
    core::frame_thread_pool().for_each(made.size(), make);
  } else {
    for (std::size_t i = 0; i < made.size(); ++i) make(i);
  }
  for (std::size_t i = 0; i < bubbles.size(); ++i) {
    for (MadeRecord& record : made[i]) add_made(pass, record);
    add_officers_of(pass, *bubbles[i].second, frame_of(world, *bubbles[i].second));
  }
  if (!pass.pooled && player_states) add_player_entities(pass, world, *player_states);
  for (MadeRecord& record : made.back()) add_made(pass, record);
}

}  // namespace

void add_bubble_entities(TablePass& pass, const multisim::MultisimWorld& world, std::span<const VehicleTag> tags,
                         std::span<const ClaimedPed> claimed) {
  add_world_entities(pass, world, tags, claimed, nullptr);
}

void add_officer_entities(TablePass& pass, const multisim::MultisimWorld& world) {
  for (const multisim::BubbleGroup& group : world.grouping.groups)
    if (const multisim::Bubble* bubble = multisim::bubble_by_id(world, group.id))
      add_officers_of(pass, *bubble, frame_of(world, *bubble));
}

PoolShare interest_sets(EntityTable& table, const multisim::MultisimWorld& world, const TableInputs& inputs,
                        std::uint32_t tick) {
  TablePass pass = begin_table_pass(table, inputs.hand_overs);
  pass.tick = tick;
  pass.pooled = inputs.pooled;
  add_world_entities(pass, world, inputs.vehicle_tags, inputs.claimed_peds, inputs.player_states);
  add_placed_entities(pass, inputs.placed);
  finish_table_pass(pass, tick);
  return pass.on_pool;
}

}  // namespace brenvik::net::server
