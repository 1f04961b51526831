/*
 * Carries out what clients ask for while playing: entering, parking and bumping cars, hits, rides,
 * placed entities and throws. handle_ingame_message finds the client, drops messages with an
 * invalid pose, applies some of the rate windows and passes the message to one method of a
 * short-lived Handler. The method resolves wire ids through the entity table into a key, whose
 * kind tells traffic cars, players' cars, peds and placed entities apart, and measures distances
 * from the player's position in the shared world. A car a player drives lives in his client record
 * as stored_car, with its model and value mirrored in player_states, so both have to change
 * together. A car he merely sits in stays in traffic and is noted in in_car.
 */
#include "brenvik/net/server/server/client_ingame.hpp"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/game/traffic/drive/speed_command.hpp"
#include "brenvik/game/traffic/mod/car_removal.hpp"
#include "brenvik/game/traffic/physical/make_physical.hpp"
#include "brenvik/game/vehicle/car/controls.hpp"
#include "brenvik/multisim/police/ped_events.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/net_entity.hpp"
#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/world_motion.hpp"
#include "brenvik/net/server/server/server_step.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"
#include "brenvik/sim/traffic/traffic_moves.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "server/world_vectors.hpp"

namespace brenvik::net::server {
namespace {

namespace msg = protocol::client_msg;
namespace out = protocol::server_msg;
namespace traffic = game::traffic;

glm::vec3 metres_of(const protocol::Centimetres& cm) { return protocol::decode_position(cm); }
bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const protocol::Metres3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The player's world position, when the shared world has his record.
std::optional<glm::vec3> player_position(const Server& server, const ClientRecord& client) {
  // The position comes from the shared world and not from the message being handled, so a client
  // cannot widen his own reach by what he writes in a request.
  const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
  if (!record) return std::nullopt;
  return to_glm(record->position);
}

// Null without an entity table, so a non-null result also proves that server.table is set;
// run_over relies on this.
const NetEntity* entity(const Server& server, std::uint32_t id) {
  return server.table ? entity_by_id(*server.table, id) : nullptr;
}
std::optional<EntityKey> key_of(const Server& server, std::uint32_t id) {
  return server.table ? entity_key_of(*server.table, id) : std::nullopt;
}

// For a car key, a is the bubble and b the car inside it, and both must match. Keys of other kinds
// are answered with false before the list is searched.
bool is_mod_vehicle(const Server& server, const EntityKey& key) {
  if (key.kind != EntityKeyKind::Car || !server.mod_vehicles) return false;
  return std::any_of(server.mod_vehicles->vehicles.begin(), server.mod_vehicles->vehicles.end(),
                     [&](const ModVehicle& vehicle) { return vehicle.bubble == key.a && vehicle.car.value == key.b; });
}

// The clients are keyed by client id, so finding one by world player takes a walk through them.
// The pointer leads into server.clients, and id is left untouched when nobody matches.
ClientRecord* client_of_world_player(Server& server, std::uint32_t world_player, std::uint64_t* id = nullptr) {
  for (auto& [client_id, client] : server.clients) {
    if (client.world_player != world_player) continue;
    if (id) *id = client_id;
    return &client;
  }
  return nullptr;
}

// The pointer leads into the bubble's own list of cars, so use it at once and do not keep it
// across anything that adds or removes cars.
traffic::TrafficCar* traffic_car(Server& server, const EntityKey& key) {
  multisim::Bubble* bubble = multisim::bubble_by_id(server.world, key.a);
  if (!bubble || !bubble->traffic) return nullptr;
  traffic::TrafficState& state = bubble->traffic->traffic;
  const auto index = traffic::find_car(state, CarId{key.b});
  return index ? &state.cars[*index] : nullptr;
}

// The unclaimed car of the model nearest to the player among the 3 x 3 cells around him, at most
// 6 m away horizontally; the first visited wins a tie.
std::optional<std::uint32_t> nearest_named_car(const EntityTable& table, const glm::vec3& at, std::string_view model) {
  const GridCell centre = grid_cell_of(at.x, at.z);
  std::optional<std::uint32_t> best;
  float best_distance = std::numeric_limits<float>::infinity();
  for (std::int64_t dx = -1; dx <= 1; ++dx) {
    for (std::int64_t dz = -1; dz <= 1; ++dz) {
      // The neighbours are computed in 64 bits and then clamped, because a centre at the edge of
      // the 32-bit range would overflow. With centre.x at 2147483647, dx = 1 clamps back to the
      // same cell; visiting it twice does no harm, as an equal distance does not replace the best.
      const auto clamp_cell = [](std::int64_t c) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(c, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
      };
      const auto cell = table.grid.find({clamp_cell(centre.x + dx), clamp_cell(centre.z + dz)});
      if (cell == table.grid.end()) continue;
      for (const std::uint32_t index : cell->second) {
        const NetEntity& record = table.entities[index];
        if (record.kind != protocol::EntityClass::Car || record.player || model_name(record) != model) continue;
        const float hx = record.world.x - at.x, hz = record.world.z - at.z;
        // The limit is horizontal but the ranking below uses the full distance, so a car on a
        // level above can qualify and still lose to one beside the player.
        if (std::sqrt(hx * hx + hz * hz) > named_car_radius) continue;
        const float distance = glm::distance(record.world, at);
        if (distance < best_distance) {
          best_distance = distance;
          best = record.id;
        }
      }
    }
  }
  return best;
}

// Lives for one message. client refers to the record inside server.clients, so no method may erase
// that client while it runs.
struct Handler {
  Server& server;
  std::uint64_t client_id;
  ClientRecord& client;

  void queue_offence(std::uint8_t kind, const glm::vec3& place) {
    multisim::player_queue_event(server.world, client.world_player,
                                 multisim::player_report::Offence{kind, to_vec3(place)});
  }

  // Updates the mirror in player_states and leaves client.stored_car alone; the caller changes
  // that itself. A player without a state entry is skipped.
  void set_player_car(const std::optional<StoredCar>& car) {
    const auto state = server.player_states.find(client.world_player);
    if (state == server.player_states.end()) return;
    if (car) {
      state->second.car = PlayerCar{car->model, car->value};
    } else {
      state->second.car.reset();
    }
  }

  // A traffic car the player stands near, taken out of its bubble's traffic.
  std::optional<StoredCar> take_world_car(std::uint32_t wire_id, const EntityKey& key,
                                          const std::optional<glm::vec3>& at) {
    multisim::Bubble* bubble = multisim::bubble_by_id(server.world, key.a);
    if (!bubble || !bubble->traffic) return std::nullopt;
    traffic::TrafficState& state = bubble->traffic->traffic;
    // The size has to be read before the take below, since afterwards the car is gone from the
    // list it is looked up in. The new-car defaults stand when the car or its model index is not
    // found.
    float half_length = new_car_half_length, half_width = new_car_half_width;
    if (const auto index = traffic::find_car(state, CarId{key.b})) {
      const traffic::TrafficCar& car = state.cars[*index];
      if (car.model < state.models.size()) {
        const game::TrafficModel& model = state.models[car.model];
        half_length = traffic::half_length_of(model);
        half_width = (model.max_x - model.min_x) / 2;
      }
    }
    auto taken = sim::take_traffic_car(*bubble->traffic, CarId{key.b});
    if (!taken) return std::nullopt;
    // Taking a car is an offence unless it is a placed car that is not marked. A placed and marked
    // car, or one in any other mode, queues the offence, provided the player's position is known.
    if (at && !(taken->mode == traffic::mode_placed && !taken->marked)) queue_offence(offence_car_taken, *at);
    // The paint fills the field that enter_car fills from the request's value for a new car, so a
    // repainted traffic car keeps its look in the driver's hands.
    StoredCar car{taken->model_name, std::nullopt, taken->paint, half_length, half_width};
    // Controls that car_input collected for this car move along with it. The entry is erased
    // because it is filed under a wire id whose car has just left traffic.
    if (const auto reported = server.reported_controls.find(wire_id); reported != server.reported_controls.end()) {
      car.controls = reported->second;
      server.reported_controls.erase(reported);
    }
    return car;
  }

  // Another player's car, when it stands still enough.
  std::optional<StoredCar> jack(std::uint32_t driver_world_player, const glm::vec3& at) {
    std::uint64_t driver_id = 0;
    ClientRecord* driver = client_of_world_player(server, driver_world_player, &driver_id);
    if (!driver) return std::nullopt;
    // Speed is judged by the driver's last reported state. A driver who has not reported one
    // passes this test, and the stored_car test below still decides.
    if (driver->last_state && glm::length(protocol::decode_velocity(driver->last_state->velocity)) > jack_speed) {
      server_log().debug("net: player {}: jack refused: the car is moving", client.player_id);
      return std::nullopt;
    }
    if (!driver->stored_car) return std::nullopt;
    std::optional<StoredCar> car = std::move(driver->stored_car);
    // An optional that was moved from still counts as holding a value, so without this reset the
    // driver would keep an emptied car. The mirror in player_states is cleared next, and enter_car
    // then makes the taker the sole holder.
    driver->stored_car.reset();
    if (const auto state = server.player_states.find(driver_world_player); state != server.player_states.end()) {
      state->second.car.reset();
    }
    server_log().info("net: player {} took player {}'s car", client.player_id, driver->player_id);
    send_message_to_client(server, driver_id, out::CarTaken{client.player_id});
    queue_offence(offence_car_taken, at);
    return car;
  }

  // Finds a car in three ways, in order: the one asked for by wire id, the nearest one of the
  // named model, or a new one of that model. Each path ends with a PlayerCar reply, which is empty
  // when the player got nothing, so the client learns what he drives.
  void enter_car(const msg::EnterCar& enter) {
    const std::optional<std::uint32_t> noted = client.in_car;
    client.in_car.reset();
    const std::optional<glm::vec3> at = player_position(server, client);
    // A model name outside the allowed form, or one the car table does not let a player drive,
    // counts as absent.
    std::optional<std::string> model = enter.model ? car_model_name(*enter.model) : std::nullopt;
    if (model && !player_may_drive(server, *model)) model.reset();
    std::optional<std::uint32_t> wanted = enter.car;
    // A wire id in the request wins; the search by name runs when there is none.
    if (!wanted && model && at && server.table) wanted = nearest_named_car(*server.table, *at, *model);

    std::optional<StoredCar> taken;
    if (wanted) {
      const auto key = key_of(server, *wanted);
      if (key && is_mod_vehicle(server, *key)) {
        server_log().debug("net: player {}: a mod's vehicle is not theirs to drive", client.player_id);
        send_message_to_client(server, client_id, out::PlayerCar{});
        if (noted) return_car_to_traffic(server, *noted);
        return;
      }
      const NetEntity* record = entity(server, *wanted);
      // A car out of reach or unknown is not an error: nothing is taken, and the request falls
      // through to the named model below.
      const bool near = at && record && glm::distance(record->world, *at) < car_reach;
      if (key && near && key->kind == EntityKeyKind::Car) {
        taken = take_world_car(*wanted, *key, at);
      } else if (key && near && key->kind == EntityKeyKind::PlayerOwnModel && key->a != client.world_player) {
        taken = jack(key->a, *at);
      }
    }
    // The car he sat in is handed back after the take and not before, because it may be the very
    // car he is now driving away.
    if (noted) return_car_to_traffic(server, *noted);
    std::optional<StoredCar> car = std::move(taken);
    // Reached with a model when no car was found or the take failed, for example when a jack was
    // refused because the car was moving. The new car has no controls and the default size.
    if (!car && model) car = StoredCar{*model, std::nullopt, enter.value, new_car_half_length, new_car_half_width};
    client.stored_car = car;
    set_player_car(car);
    out::PlayerCar reply;
    if (car) reply.car = protocol::CarRecord{car->model, car->value};
    send_message_to_client(server, client_id, reply);
  }

  // Puts the player's stored car into the world. It is given up at once, so a second request finds
  // nothing to place, and it stays given up even when no usable pose is found.
  void request_car(const msg::RequestCar& request) {
    std::optional<StoredCar> car = std::move(client.stored_car);
    client.stored_car.reset();
    if (!car) return;
    std::optional<protocol::DecodedPose> reported;
    if (client.last_state && client.last_state->driving) reported = protocol::decode_pose(client.last_state->pose);
    // The pose from the last state, if he was driving, is the default. The one in the request
    // replaces it when it is finite and near the reported pose, or when there is no reported pose
    // to compare with.
    std::optional<protocol::DecodedPose> chosen = reported;
    if (request.pose) {
      const auto asked = protocol::decode_pose(*request.pose);
      if (asked && finite(asked->position) &&
          (!reported || glm::distance(asked->position, reported->position) < placed_car_reach)) {
        chosen = asked;
      }
    }
    set_player_car(std::nullopt);
    if (!chosen) return;
    if (auto placed = place_car(server, client.world_player, car->model, car->value, to_vec3(chosen->position),
                                chosen->rotation, car->controls, player_car_kept)) {
      // place_car may yield nothing, so the car is registered as the player's kept car after the
      // result has been tested.
      keep_player_car(server, *placed);
    }
  }

  // Leaves a car described by the message itself; client.stored_car plays no part. The model must
  // have a row in the car table and the pose must lie near the player.
  void park_car(const msg::ParkCar& park) {
    const auto pose = protocol::decode_pose(park.pose);
    if (!pose) return;
    const std::optional<glm::vec3> at = player_position(server, client);
    const std::optional<std::string> model = car_model_name(park.model);
    // The distance test is written as a negated less-than so that a NaN distance, for which every
    // comparison is false, is refused too.
    if (!at || !finite(pose->position) || !(glm::distance(pose->position, *at) < placed_car_reach) || !model ||
        !car_table_row(server, *model)) {
      return;
    }
    if (auto placed = place_car(server, client.world_player, *model, park.value, to_vec3(pose->position),
                                pose->rotation, park.controls, player_car_kept)) {
      keep_player_car(server, *placed);
    }
  }

  // Collects control changes for a traffic car under its wire id. They wait in reported_controls
  // until take_world_car moves them into the car a player takes.
  void car_input(const msg::CarInput& input) {
    const NetEntity* record = entity(server, input.car);
    const std::optional<glm::vec3> at = player_position(server, client);
    const auto key = key_of(server, input.car);
    if (!record || !at || !(glm::distance(record->world, *at) < car_input_reach) || !key ||
        key->kind != EntityKeyKind::Car) {
      return;
    }
    game::CarControlState controls = game::unpack_car_controls({input.controls});
    if (const auto old = server.reported_controls.find(input.car); old != server.reported_controls.end()) {
      // The older controls go in first and the new ones second, so earlier changes are combined
      // with this report instead of being replaced by it.
      controls = game::merge_car_controls(game::unpack_car_controls({old->second}), controls);
    }
    server.reported_controls[input.car] = game::pack_car_controls(controls).bytes;
  }

  // Checks a claimed hit in steps, from cheap tests to the weapon's own limits, and then passes it
  // to whoever owns the target. Hits by a dead or restrained player, with an amount that is not
  // finite, or over the window are dropped without being counted as refused.
  void hit(const msg::Hit& hit) {
    const glm::vec3 position = metres_of(hit.position);
    glm::vec3 direction = protocol::decode_direction(hit.direction);
    // A zero direction is left as it is, because normalizing it would divide by zero and give NaN.
    if (glm::length(direction) > 0) direction = glm::normalize(direction);
    const std::uint8_t part = std::min<std::uint8_t>(hit.kind, 6);
    if (client.dead || !std::isfinite(hit.amount) || client.restrained) return;
    // If the window start lies ahead of the server tick, the difference counts as 0 instead of
    // wrapping round to a huge unsigned number and opening a new window.
    const std::uint32_t since = server.tick >= client.hit_window_start ? server.tick - client.hit_window_start : 0;
    if (since < message_window_ticks) {
      // The count rises before it is compared, and the hit that opens a window counts as 1, so
      // exactly hits_per_window of them pass. Hits refused further down use up the window as well.
      if (++client.hits_in_window > hits_per_window) return;
    } else {
      client.hit_window_start = server.tick;
      client.hits_in_window = 1;
    }
    // Widening to 64 bits keeps the sums from wrapping near the top of the tick range. Adding
    // hit_ticks_behind to the hit's tick, instead of subtracting it from the server's, keeps the
    // test right in the first ticks, when the difference would fall below zero.
    const std::uint64_t tick = server.tick;
    if (hit.tick > tick + hit_ticks_ahead || hit.tick + std::uint64_t{hit_ticks_behind} < tick) {
      return refuse_hit(hit.target, "out of time");
    }
    const std::optional<glm::vec3> at = player_position(server, client);
    if (!at) return;
    if (glm::distance(position, *at) > hit_range) return refuse_hit(hit.target, "out of range");
    // The target is looked up where it was at the tick of the hit, since it has moved on by the
    // time the message arrives. Its present place serves when the table has no position for that
    // tick.
    std::optional<glm::vec3> target_at = server.table ? position_at(*server.table, hit.target, hit.tick) : std::nullopt;
    if (!target_at) {
      if (const NetEntity* record = entity(server, hit.target)) target_at = record->world;
    }
    if (!target_at) return refuse_hit(hit.target, "no such entity");
    if (glm::distance(position, *target_at) > hit_tolerance) return refuse_hit(hit.target, "not where the target was");
    const WeaponReach weapon = weapon_reach(client);
    if (!(glm::distance(position, *at) <= weapon.reach + weapon_reach_margin)) {
      return refuse_hit(hit.target, "beyond the weapon's reach");
    }
    if (!(hit.amount <= weapon.damage)) return refuse_hit(hit.target, "more than the weapon's damage");
    // Credit is spent after the other refusals, so a hit turned down for its place or damage does
    // not delay the next good one.
    if (!take_hit_credit(weapon.interval)) return refuse_hit(hit.target, "sooner than the weapon fires");
    // A negative amount passes the damage test above and becomes 0 here.
    const float amount = std::clamp(hit.amount, 0.0f, hit_amount_limit);
    const auto key = key_of(server, hit.target);
    if (!key) return;
    switch (key->kind) {
      case EntityKeyKind::Ped: {
        game::CombatEvent event;
        event.kind = 10;
        // The bubble has a frame of its own, so the position is converted for it while the
        // direction goes over unchanged. The player who struck is named in the call that pushes
        // the event.
        event.payload = game::HitEvent{key->b + multisim::hit_owner_base,
                                       0,
                                       amount,
                                       multisim::to_bubble_frame(server.world, key->a, to_vec3(position)),
                                       to_vec3(direction),
                                       part};
        multisim::bubble_push_input(server.world, key->a, event, client.world_player);
        break;
      }
      case EntityKeyKind::Player:
      case EntityKeyKind::PlayerOwnModel:
        // A player cannot hurt himself with a hit message. The amount is scaled to health here,
        // while peds and officers receive it unscaled.
        if (key->a != client.world_player) damage_player(server, key->a, amount * hit_health_scale, client.player_id);
        break;
      case EntityKeyKind::Officer:
        // An officer is reached through the queue of the player in key.a, who need not be the one
        // who struck; the item therefore carries the striker's world player.
        multisim::player_queue_item(
            server.world, key->a,
            multisim::NpcHit{key->b, client.world_player, amount, to_vec3(position), to_vec3(direction), part});
        break;
      case EntityKeyKind::Car:
      case EntityKeyKind::Placed:
        break;
    }
  }

  // A refused hit is counted and logged at debug; the warning about them comes at most once a
  // second, with the count so far.
  void refuse_hit(std::uint32_t target, std::string_view reason) {
    log_hit_refused(client.player_id, target, reason);
    // The count rises before the test for a due warning, so refusals between two warnings still
    // show in the next number.
    ++client.refused_hits;
    if (!warning_due(client.hit_warned_at, server.tick)) return;
    server_log().warn("net: player {}: impossible hit refused ({} so far)", client.player_id, client.refused_hits);
  }

  // One hit of the fire interval's credit, which server time refills.
  bool take_hit_credit(float interval) {
    // Time since the last call buys credit at one hit per interval, up to hit_credit_most. With an
    // interval of 0.5 s, a credit of 0.7 and 0.2 s passed, 0.4 is bought; the sum of 1.1, if the
    // cap allows it, pays for the hit and leaves 0.1. An interval of zero or less fills the credit
    // at once.
    if (interval > 0) {
      const std::uint32_t passed = server.tick >= client.hit_credit_tick ? server.tick - client.hit_credit_tick : 0;
      const float bought = static_cast<float>(passed) * tick_seconds / interval;
      client.hit_credit = std::min(hit_credit_most, client.hit_credit + bought);
    } else {
      client.hit_credit = hit_credit_most;
    }
    // The tick moves on even when the hit is then refused, because the time up to now is already
    // in the credit and would otherwise be counted twice.
    client.hit_credit_tick = server.tick;
    if (client.hit_credit < 1.0f) return false;
    client.hit_credit -= 1.0f;
    return true;
  }

  // Passes on the push when the sender's car strikes another. A player's car is pushed by a
  // message to its driver's client, a traffic car directly in its bubble; the sender must be
  // driving according to the shared world.
  void car_bump(const msg::CarBump& bump) {
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
    const auto key = key_of(server, bump.target);
    const NetEntity* target = entity(server, bump.target);
    if (!record || !record->driving || !key || !target || !finite(bump.offset) || !finite(bump.impulse) ||
        !std::isfinite(bump.speed)) {
      return;
    }
    const glm::vec3 at = to_glm(record->position);
    const glm::vec3 offset{bump.offset[0], bump.offset[1], bump.offset[2]};
    if (glm::distance(target->world, at) > bump_reach || glm::length(offset) > bump_offset_limit) return;
    // The push is horizontal, so the second component of these two-dimensional vectors holds z.
    glm::vec2 impulse{bump.impulse[0], bump.impulse[2]};
    if (const float length = glm::length(impulse); length > bump_impulse_limit) impulse *= bump_impulse_limit / length;
    glm::vec2 towards{target->world.x - at.x, target->world.z - at.z};
    // When both stand on the same spot there is no direction between them, and the z axis is used
    // instead of normalizing zero.
    towards = glm::length(towards) > 0 ? glm::normalize(towards) : glm::vec2{0, 1};
    // Removes the part of the push that would draw the target towards the sender. With an impulse
    // of (-3, 4) and towards (1, 0), d is -3 and (0, 4) remains. This can only shorten the vector,
    // so the limit applied above still holds.
    if (const float d = glm::dot(impulse, towards); d < 0) impulse -= towards * d;
    const protocol::Metres3 horizontal{impulse.x, 0.0f, impulse.y};
    if (key->kind == EntityKeyKind::PlayerOwnModel && key->a != client.world_player) {
      std::uint64_t driver_id = 0;
      if (client_of_world_player(server, key->a, &driver_id)) {
        send_message_to_client(server, driver_id, out::CarImpulse{bump.offset, horizontal});
      }
    } else if (key->kind == EntityKeyKind::Car) {
      multisim::Bubble* bubble = multisim::bubble_by_id(server.world, key->a);
      if (!bubble) return;
      // The police test comes before the test for traffic, so the offence is queued even when the
      // bubble has no traffic to push.
      if (bump.speed > bump_offence_speed && is_police_car(*bubble, key->b)) {
        queue_offence(offence_police_car_struck, target->world);
      }
      if (bubble->traffic) {
        traffic::push_car(bubble->traffic->traffic, CarId{key->b}, to_vec3(offset),
                          {horizontal[0], 0.0f, horizontal[2]}, std::clamp(bump.speed, 0.0f, 100.0f));
      }
    }
  }

  // Notes that the player sits in a traffic car without taking it out of traffic. A request that
  // is not accepted counts as getting out, so it also gives back the car noted before.
  void sit_in_car(const msg::SitInCar& sit) {
    const std::optional<std::uint32_t> noted = client.in_car;
    std::optional<std::uint32_t> accepted;
    if (sit.car) {
      const std::optional<glm::vec3> at = player_position(server, client);
      const NetEntity* record = entity(server, *sit.car);
      const auto key = key_of(server, *sit.car);
      if (at && record && record->kind == protocol::EntityClass::Car && !record->player &&
          glm::distance(record->world, *at) < car_reach && !(key && is_mod_vehicle(server, *key))) {
        accepted = sit.car;
      }
    }
    // Repeating the message for the same car changes nothing; otherwise the car would be returned
    // to traffic under the player sitting in it.
    if (accepted && accepted == noted) return;
    if (!accepted && !noted) return;
    client.in_car = accepted;
    if (noted) return_car_to_traffic(server, *noted);
    if (!accepted) return;
    const auto key = key_of(server, *accepted);
    if (!key || key->kind != EntityKeyKind::Car) return;
    if (traffic::TrafficCar* car = traffic_car(server, *key)) {
      // A car without an order is told to halt while he sits in it. One that already has an order
      // keeps it.
      if (std::holds_alternative<traffic::order::None>(car->order)) car->order = traffic::halt_order;
    }
  }

  // The sender is the one who was run over: the damage goes to him, and the player recorded on the
  // car, if there is one, is passed along with it.
  void run_over(const msg::RunOver& run) {
    const std::optional<glm::vec3> at = player_position(server, client);
    const NetEntity* car = entity(server, run.car);
    if (!at || !car) return;
    const auto refuse = [&] {
      server_log().debug("net: player {}: run over by {} refused", client.player_id, run.car);
    };
    if (car->kind != protocol::EntityClass::Car || !std::isfinite(run.speed)) return refuse();
    // Stops at tick 0 when the server has run for less than the look-back.
    const std::uint32_t back = server.tick >= run_over_look_back ? server.tick - run_over_look_back : 0;
    const glm::vec3 earlier = position_at(*server.table, run.car, back).value_or(car->world);
    // The car may have driven on before the message arrived, so being near him now or at the
    // earlier tick is enough.
    if (std::min(glm::distance(car->world, *at), glm::distance(earlier, *at)) > run_over_reach) return refuse();
    // Speeds up to 3 cost nothing, and above that each unit costs 4.5: a speed of 13 gives 45. The
    // clamp at 60 limits the loss to 256.5.
    const float loss = std::max(0.0f, (std::clamp(run.speed, 0.0f, 60.0f) - 3.0f) * 4.5f);
    damage_player(server, client.world_player, loss, car->player);
  }

  // Lets the player ride in another player's car. client.ride holds the driver's world player and
  // not the wire id, and each path answers with what he rides in now.
  void ride(const msg::Ride& ride) {
    const auto reply = [&](std::optional<std::uint32_t> target) {
      send_to_player(server, client.player_id, out::Riding{target});
    };
    // A restrained player can neither get in nor out by himself, so the reply repeats his present
    // ride, translated back into a wire id.
    if (client.restrained) {
      std::optional<std::uint32_t> riding;
      if (client.ride && server.table) riding = entity_id_of(*server.table, own_model_key(*client.ride));
      return reply(riding);
    }
    if (!ride.target) {
      client.ride.reset();
      return reply(std::nullopt);
    }
    const auto key = key_of(server, *ride.target);
    const NetEntity* car = entity(server, *ride.target);
    const std::optional<glm::vec3> at = player_position(server, client);
    bool accepted = key && key->kind == EntityKeyKind::PlayerOwnModel && car && at &&
                    glm::distance(car->world, *at) < ride_reach && key->a != client.world_player;
    if (accepted) {
      // One rider per driver: a ride already held with this driver by any client refuses the
      // request.
      for (const auto& [id, other] : server.clients) {
        if (other.ride == key->a) accepted = false;
      }
    }
    if (!accepted) {
      // A refusal also ends the ride he had before, which matches the empty reply sent to him.
      client.ride.reset();
      server_log().debug("net: player {}: ride refused", client.player_id);
      return reply(std::nullopt);
    }
    client.ride = key->a;
    reply(ride.target);
  }

  // The key's a is the id in the registry. The pointer leads into the registry's map and must not
  // be used after the entity has been removed.
  PlacedEntity* placed_entity(std::uint32_t wire_id) {
    const auto key = key_of(server, wire_id);
    if (!key || key->kind != EntityKeyKind::Placed || !server.registry) return nullptr;
    const auto found = server.registry->entities.find(key->a);
    return found == server.registry->entities.end() ? nullptr : &found->second;
  }

  static glm::vec3 placed_position(const PlacedEntity& placed) {
    return {placed.def.position[0], placed.def.position[1], placed.def.position[2]};
  }

  // The action has to be one the entity itself offers, and each action has its own range. Nothing
  // about the entity changes here; its owner is told and decides what follows, a mod through the
  // event list and a client by message.
  void interact(const msg::Interact& interact) {
    const PlacedEntity* placed = placed_entity(interact.target);
    const std::optional<glm::vec3> at = player_position(server, client);
    if (!placed || !at) return;
    const auto& interactions = placed->def.interactions;
    const auto found = std::find_if(interactions.begin(), interactions.end(),
                                    [&](const protocol::Interaction& i) { return i.id == interact.action; });
    if (found == interactions.end()) return;
    if (!(glm::distance(placed_position(*placed), *at) <= found->range + interact_margin)) {
      server_log().debug("net: player {}: interaction out of reach", client.player_id);
      return;
    }
    if (const auto* mod = std::get_if<entity_owner::Mod>(&placed->owner)) {
      server.events.push_back(server_event::Interact{client.player_id, mod->name, placed->handle, interact.action});
    } else if (const auto* owner = std::get_if<entity_owner::Client>(&placed->owner)) {
      send_to_player(server, owner->player, out::Interacted{client.player_id, interact.action, placed->handle});
    }
  }

  void entity_command(msg::Entity& command) {
    if (!server.config.client_entities) {
      server_log().debug("net: player {}: entity refused (client entities are off)", client.player_id);
      return;
    }
    if (!server.registry) return;
    // What a client's entities say counts in his chat window.
    if (std::holds_alternative<protocol::entity_cmd::Say>(command.command) &&
        !count_in_window(client.chat_window, server.tick, chats_per_window)) {
      note_dropped(server, client, client_id, "Say over its window");
      return;
    }
    // The owner is built from the sender's player id, the same owner under which remove_client
    // later clears away his entities. A returned text means the command was refused.
    if (auto refusal = apply_entity_command(*server.registry, entity_owner::Client{client.player_id},
                                            std::move(command.command), server.world)) {
      server_log().debug("net: player {}: {}", client.player_id, *refusal);
    }
  }

  void pick_up(const msg::PickUp& pick) {
    const PlacedEntity* placed = placed_entity(pick.pickup);
    const std::optional<glm::vec3> at = player_position(server, client);
    if (!placed || !at) return;
    if (!(glm::distance(placed_position(*placed), *at) <= pickup_reach)) {
      server_log().debug("net: player {}: pickup out of reach", client.player_id);
      return;
    }
    // The id is copied out first, since placed may point at nothing once the pickup is taken. The
    // key is sure to exist because placed_entity has just resolved the same wire id.
    const std::uint32_t entity_id = key_of(server, pick.pickup)->a;
    auto taken = take_pickup(*server.registry, entity_id, server.world);
    if (!taken) return;
    // A mod hears of its pickup being taken; for one owned by a client no event is made.
    if (auto* mod = std::get_if<entity_owner::Mod>(&taken->owner)) {
      server.events.push_back(server_event::PickedUp{client.player_id, std::move(mod->name), taken->handle});
    }
  }

  // Shows a throw to the other named clients; the server's own world is not changed. Throws that
  // are too fast are dropped before the window counts them, those from out of reach after.
  void throw_item(const msg::Throw& thrown) {
    if (client.dead || client.restrained || !finite(thrown.velocity)) return;
    const glm::vec3 velocity{thrown.velocity[0], thrown.velocity[1], thrown.velocity[2]};
    if (glm::length(velocity) > throw_speed_limit) return;
    const std::uint32_t since = server.tick >= client.throw_window_start ? server.tick - client.throw_window_start : 0;
    if (since < message_window_ticks) {
      if (++client.throws_in_window > throws_per_window) return;
    } else {
      client.throw_window_start = server.tick;
      client.throws_in_window = 1;
    }
    const glm::vec3 position = metres_of(thrown.position);
    const std::optional<glm::vec3> at = player_position(server, client);
    if (!at || glm::distance(position, *at) > throw_reach) {
      server_log().debug("net: player {}: throw out of reach", client.player_id);
      return;
    }
    // Encoded once, outside the loop, as each receiver gets the same bytes.
    const protocol::Bytes bytes = protocol::encode_server_message(
        out::Thrown{client.player_id, thrown.value, protocol::encode_position(position), thrown.velocity});
    for (const auto& [id, other] : server.clients) {
      if (id == client_id || !other.name) continue;
      send_to_client(server, id, transport::kMessageChannel, bytes);
    }
  }
};

}  // namespace

// Decided by exclusion, so a new kind of message counts as in-game until it is listed here. If
// handle_ingame_message has no branch for it, it passes through without effect.
bool is_ingame_message(const protocol::ClientMessage& message) {
  return !std::holds_alternative<msg::Hello>(message) && !std::holds_alternative<msg::Chat>(message) &&
         !std::holds_alternative<msg::ModMessage>(message) && !std::holds_alternative<msg::FetchBlob>(message);
}

// Looks through the units sent after every player in the bubble, as a car may belong to the
// pursuit of somebody other than the one asking. Units marked as gang do not count.
bool is_police_car(const multisim::Bubble& bubble, std::uint32_t car) {
  for (const auto& [player, police] : bubble.police) {
    for (const game::PoliceUnit& unit : police.state.units) {
      if (unit.car.value == car && !unit.gang) return true;
    }
  }
  return false;
}

// Gives the limits that hit checks a claim against, taken from the weapon in the client's last
// state. Without a state or a known weapon the unarmed values apply. Melee is tested first, then
// thrown weapons, and the rest are treated as guns.
WeaponReach weapon_reach(const ClientRecord& client) {
  const std::optional<game::WeaponIndex> index =
      client.last_state ? game::weapon_by_wire_id(client.last_state->status.weapon) : std::nullopt;
  if (!index) return {unarmed_reach, unarmed_interval, unarmed_damage};
  const game::WeaponDef& def = game::weapon_def(*index);
  if (def.melee) return {def.melee->reach, def.melee->interval, static_cast<float>(def.melee_damage)};
  if (def.throw_def) {
    // As far as it flies at its speed, and its blast beyond.
    const game::ThrowDef& thrown = *def.throw_def;
    const auto& blast = thrown.detonate ? thrown.detonate->blast : std::nullopt;
    // On level ground a throw carries at most speed squared over gravity: at 20 m/s that is 400 /
    // 9.81, about 40.8 m, and a blast radius of 5 m makes it 45.8 m. The damage is the larger of
    // the direct hit and the blast's peak.
    return {thrown.speed * thrown.speed / 9.81f + (blast ? blast->radius : 0.0f), def.fire_interval,
            std::max(thrown.damage, blast ? static_cast<float>(blast->peak) : 0.0f)};
  }
  // A gun strikes with its butt too.
  return {def.range, def.fire_interval, static_cast<float>(std::max(def.damage, def.melee_damage))};
}

void log_hit_refused(std::uint32_t player_id, std::uint32_t target, std::string_view reason) {
  server_log().debug("net: player {}: hit on {} refused: {}", player_id, target, reason);
}

// A model without a row in the car table may not be driven. The case of the entry does not matter,
// so "Yes" passes as well.
bool player_may_drive(const Server& server, std::string_view model) {
  const assets::CarRow* row = car_table_row(server, model);
  return row && core::equals_ignoring_ascii_case(row->avail, "yes");
}

// Brings a name from the wire into the lower-case form used for comparing and looking up models.
// "Taxi_02" becomes "taxi_02", while "taxi 02" is refused for its space; an empty or overlong name
// is refused before any character is read.
std::optional<std::string> car_model_name(std::string_view model) {
  if (model.empty() || model.size() > car_model_bytes) return std::nullopt;
  std::string lowered;
  for (const char c : model) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' || l == '-')) return std::nullopt;
    lowered += l;
  }
  return lowered;
}

// The message is taken by non-const reference because entity_command moves its contents out, so
// the caller should not read it afterwards. An unknown client id is ignored.
void handle_ingame_message(Server& server, std::uint64_t client_id, protocol::ClientMessage& message) {
  const auto found = server.clients.find(client_id);
  if (found == server.clients.end()) return;
  ClientRecord& client = found->second;
  // A pose that no rotation can be made of drops its message whole.
  if (!protocol::poses_valid(message)) {
    note_dropped(server, client, client_id, "a pose without a rotation");
    return;
  }
  // Counts the message as it tests it, so call this once per message. It returns true when the
  // message is to be dropped, and has then already noted the drop.
  const auto over_window = [&](MessageWindow& window, std::uint32_t limit, std::string_view what) {
    if (count_in_window(window, server.tick, limit)) return false;
    note_dropped(server, client, client_id, fmt::format("{} over its window", what));
    return true;
  };
  Handler handler{server, client_id, client};
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, msg::EnterCar>) {
          // A model may make a new car: such requests share the window of the others that leave cars.
          if (!m.model || !over_window(client.car_request_window, car_requests_per_window, "EnterCar")) {
            handler.enter_car(m);
          }
        } else if constexpr (std::is_same_v<M, msg::RequestCar>) {
          if (!over_window(client.car_request_window, car_requests_per_window, "RequestCar")) handler.request_car(m);
        } else if constexpr (std::is_same_v<M, msg::ParkCar>) {
          if (!over_window(client.car_request_window, car_requests_per_window, "ParkCar")) handler.park_car(m);
        } else if constexpr (std::is_same_v<M, msg::CarInput>) {
          handler.car_input(m);
        } else if constexpr (std::is_same_v<M, msg::Hit>) {
          // Hits and throws keep their own windows inside the handler, which is why no window is
          // tested here.
          handler.hit(m);
        } else if constexpr (std::is_same_v<M, msg::CarBump>) {
          handler.car_bump(m);
        } else if constexpr (std::is_same_v<M, msg::SitInCar>) {
          handler.sit_in_car(m);
        } else if constexpr (std::is_same_v<M, msg::RunOver>) {
          handler.run_over(m);
        } else if constexpr (std::is_same_v<M, msg::Ride>) {
          handler.ride(m);
        } else if constexpr (std::is_same_v<M, msg::Interact>) {
          if (!over_window(client.mod_window, mod_messages_per_window, "Interact")) handler.interact(m);
        } else if constexpr (std::is_same_v<M, msg::Entity>) {
          handler.entity_command(m);
        } else if constexpr (std::is_same_v<M, msg::PickUp>) {
          handler.pick_up(m);
        } else if constexpr (std::is_same_v<M, msg::Throw>) {
          handler.throw_item(m);
        }
      },
      message);
}

}  // namespace brenvik::net::server
