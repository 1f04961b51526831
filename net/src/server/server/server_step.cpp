/*
 * Advances the whole server by one tick of a thirtieth of a second. server_step first carries
 * client state into the world, then steps the world, then turns the outcome into messages, the
 * entity table and the snapshots. The helpers share the client records, player_states and the
 * world, and several read what an earlier one wrote, so their order matters: the table is rebuilt
 * after the world step and before controls, speech and snapshots use it. damage_player is the
 * common way to hurt a player, and new_server_world builds the server that is stepped.
 */
#include "brenvik/net/server/server/server_step.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "brenvik/core/log.hpp"
#include "brenvik/core/pool/worker_pool.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/models/model_motion.hpp"
#include "brenvik/net/server/replication/entity_key.hpp"
#include "brenvik/net/server/replication/registry_entities.hpp"
#include "brenvik/net/server/replication/entity_table.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/net/server/server/registry_pass.hpp"
#include "brenvik/net/server/vehicles/mod_vehicles.hpp"
#include "brenvik/net/server/vehicles/vehicle_upkeep.hpp"
#include "brenvik/net/server/vehicles/player_cars.hpp"
#include "brenvik/net/server/server/player_actions.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/net/server/server/world_motion.hpp"

namespace brenvik::net::server {
namespace {

namespace out = protocol::server_msg;
float metres_between(const multisim::Vec3& a, const multisim::Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

protocol::Centimetres centimetres(const multisim::Vec3& metres) {
  return {to_centimetres(metres.x), to_centimetres(metres.y), to_centimetres(metres.z)};
}

game::Quat player_rotation(const PlayerState* state) {
  // A player without a state, or with a rotation that cannot be put together, gets the default
  // rotation, so callers need no check of their own.
  if (!state) return {};
  const auto assembled = protocol::assemble_rotation(state->rotation.index, state->rotation.components);
  return assembled ? protocol::normalized(*assembled) : game::Quat{};
}

// The first client (in client order) whose player is the given world player.
std::uint64_t* first_client_of(Server& server, std::uint32_t world_player, std::uint64_t& id) {
  for (auto& [client_id, client] : server.clients) {
    if (client.world_player == world_player) {
      // The pointer returned is the caller's own variable and serves as a yes or no.
      id = client_id;
      return &id;
    }
  }
  return nullptr;
}

// 2. Every joined player is moved to where his last state puts him now.
void move_players(Server& server) {
  for (auto& [id, client] : server.clients) {
    // A client being refused is no longer moved, though his record is still there until he is
    // disconnected.
    if (!client.name || client.refused_at || !client.last_state || !client.clock_base) continue;
    // The client's clock counts hundredths of a tick. Offset 1000 and clock 250 give tick 1002.5;
    // at server tick 1005 the state is 2.5 ticks old, about 0.083 seconds.
    const float shown = client.clock_base->offset + static_cast<float>(client.last_state->clock) / 100.0f;
    // The age is held within 0.2 seconds, six ticks, either way, so a client who falls silent is
    // not carried on without end.
    const float age = std::clamp((static_cast<float>(server.tick) - shown) * (1.0f / 30.0f), -0.2f, 0.2f);
    store_client_motion(server, client, *client.last_state, age);
  }
}

// 8. What the world's police and combat need to know of each player.
void publish_player_status(Server& server) {
  for (auto& [id, client] : server.clients) {
    const auto state = server.player_states.find(client.world_player);
    if (state == server.player_states.end()) continue;
    const auto found = server.world.player_table.find(client.world_player);
    // A player needs both a reported state and a world record; lacking either, his record keeps
    // what it had.
    if (found == server.world.player_table.end()) continue;
    multisim::WorldPlayer& record = found->second;
    const protocol::PlayerStatus& status = state->second.status;
    const std::optional<game::WeaponIndex> weapon = game::weapon_by_wire_id(status.weapon);
    // The facing is the +z axis turned by the player's rotation.
    const glm::vec3 facing = protocol::rotate(player_rotation(&state->second), {0, 0, 1});
    const bool driving = record.world_state.driving;
    const std::string& model = client.skin ? *client.skin : server.config.default_cast;
    // On foot, or driving without a stored car, the car fields are cleared so that the last car
    // does not stay on the record.
    if (driving && client.stored_car) {
      record.car_model = client.stored_car->model;
      record.car_color = client.stored_car->value;
    } else {
      record.car_model.reset();
      record.car_color = 0;
    }
    record.weapon = weapon;
    record.health = std::clamp(client.health, 0.0f, 100.0f);
    record.foot_facing = {facing.x, facing.y, facing.z};
    record.present = client.dead ? 0 : 1;
    // The 0x40 bit counts only together with a weapon the registry knows.
    record.foot_flag = weapon && (status.flags & 0x40) != 0 ? 1 : 0;
    record.crouching = (status.flags & 0x02) != 0 ? 1 : 0;
    // Matches anywhere in the model name and minds upper and lower case. A client without a skin
    // is judged by the configured default cast.
    record.zone_class = model.find("frank") != std::string::npos ? 1 : 0;
  }
}

void send_near(Server& server, const multisim::Vec3& place, const protocol::ServerMessage& message) {
  // Encoded once for everyone in range. Distance is measured in all three axes, and a client
  // exactly at hearing_metres gets nothing.
  const protocol::Bytes bytes = protocol::encode_server_message(message);
  std::vector<std::uint64_t> near;
  for (const auto& [id, client] : server.clients) {
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
    if (record && metres_between(record->position, place) < hearing_metres) near.push_back(id);
  }
  for (const std::uint64_t id : near) send_to_client(server, id, transport::kMessageChannel, bytes);
}

void arrest(Server& server, std::uint64_t client_id, bool from_behind) {
  ClientRecord& client = server.clients.at(client_id);
  server_log().info("net: player {} arrested", client.player_id);
  const bool was_restrained = client.restrained;
  // Remembers whether this arrest did the restraining, and is worked out before restrain_player
  // runs. busted reads it, so a player who was already restrained for another reason is not set
  // free by the police.
  client.restrained_by_arrest = !was_restrained;
  if (!was_restrained) restrain_player(server, client.player_id, true);
  send_message_to_client(server, client_id, out::GiveWeapon{std::nullopt});
  send_message_to_client(server, client_id, out::Arrested{from_behind});
}

void busted(Server& server, std::uint64_t client_id) {
  ClientRecord& client = server.clients.at(client_id);
  server_log().info("net: player {} busted", client.player_id);
  const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
  // Without a world record the respawn place falls back to zero.
  const protocol::Centimetres position = record ? centimetres(record->position) : protocol::Centimetres{};
  const bool by_arrest = client.restrained_by_arrest;
  client.restrained_by_arrest = false;
  client.health = 100.0f;
  // Ending the death here keeps respawn_players from bringing the same player back a second time.
  client.dead.reset();
  const std::uint32_t player_id = client.player_id;
  send_message_to_client(server, client_id, out::Busted{});
  // Sent between the two messages: the client hears that he is busted, is released if the arrest
  // bound him, and then respawns.
  if (by_arrest) restrain_player(server, player_id, false);
  send_message_to_client(server, client_id, out::Respawn{position});
}

// 10. The police notices of the world's step, each for the first client of its player.
void handle_notices(Server& server) {
  // The list is taken out whole, so a handler that causes new notices does not disturb the loop.
  // The clear is needed because a moved-from vector need not be empty.
  std::vector<multisim::WorldNotice> notices = std::move(server.world.notices);
  server.world.notices.clear();
  for (const multisim::WorldNotice& notice : notices) {
    std::uint64_t client_id = 0;
    // A notice whose player has no client is dropped, placed cues included, though those go to
    // whoever is near the place.
    if (!first_client_of(server, notice.player, client_id)) continue;
    namespace pn = multisim::police_notice;
    if (const auto* cue = std::get_if<pn::Cue>(&notice.notice)) {
      send_message_to_client(server, client_id, out::RadioClip{cue->a, cue->b});
    } else if (const auto* placed = std::get_if<pn::PlacedCue>(&notice.notice)) {
      send_near(server, placed->place, out::VoiceAt{placed->a, placed->b, centimetres(placed->place)});
    } else if (const auto* hit = std::get_if<pn::PlayerHit>(&notice.notice)) {
      // Police hits carry no attacker, so a death from one queues no offence against another
      // player.
      damage_player(server, notice.player, hit->damage * police_damage_scale, std::nullopt);
    } else if (const auto* arresting = std::get_if<pn::Arresting>(&notice.notice)) {
      arrest(server, client_id, arresting->from_behind);
    } else if (std::holds_alternative<pn::Busted>(notice.notice)) {
      busted(server, client_id);
    } else if (const auto* heat = std::get_if<pn::HeatChanged>(&notice.notice)) {
      send_message_to_client(server, client_id, out::Heat{heat->heat, heat->pursuit != 0});
    }
  }
}

// 19. The dead wait five seconds, then come back where they last were, their police calmed.
void respawn_players(Server& server) {
  std::vector<std::pair<std::uint64_t, protocol::Centimetres>> respawned;
  for (auto& [id, client] : server.clients) {
    if (!client.dead) continue;
    *client.dead += 1.0f / 30.0f;
    // dead counts the seconds since death. It starts at 0 in damage_player and grows by a
    // thirtieth each tick until it reaches respawn_seconds.
    if (*client.dead < respawn_seconds) continue;
    client.dead.reset();
    client.health = 100.0f;
    // The place comes from the client's last reported pose, or zero if he never sent one.
    respawned.emplace_back(id, client.last_state ? client.last_state->pose.position : protocol::Centimetres{});
  }
  for (const auto& [id, position] : respawned) {
    // The police are reset before the client is told, and outside the loop that walks the clients.
    multisim::reset_player_police(server.world, server.clients.at(id).world_player);
    send_message_to_client(server, id, out::Respawn{position});
  }
}

// 21. Every fifteenth tick, where the session shows all players.
void send_player_map(Server& server) {
  if (server.config.player_map != protocol::PlayerMapMode::all || server.tick % player_map_ticks != 0 ||
      server.player_states.empty()) {
    return;
  }
  out::PlayerMap map;
  for (const auto& [world_player, state] : server.player_states) {
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, world_player));
    if (!record) continue;
    const glm::vec3 facing = protocol::rotate(player_rotation(&state), {0, 0, 1});
    // The heading is 0 along +z and about 1.57 along +x, the same sense as the yaw in
    // registry_pass.
    map.players.push_back({state.player_id, centimetres(record->position), std::atan2(facing.x, facing.z)});
  }
  broadcast_server_message(server, map);
}

}  // namespace

// 5. A player on foot is one body; one in the server's car a row of bodies along the car.
std::vector<BodyMark> player_body_marks(const Server& server) {
  std::vector<BodyMark> marks;
  for (const auto& [id, client] : server.clients) {
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
    if (!record) continue;
    // Both are needed: a driver whose car is not stored has no size to go by and is marked like a
    // walker.
    if (!(record->driving && client.stored_car)) {
      marks.push_back({0, 0, record->position, -0.25f});
      continue;
    }
    const auto state = server.player_states.find(client.world_player);
    const glm::vec3 forward =
        protocol::rotate(player_rotation(state == server.player_states.end() ? nullptr : &state->second), {0, 0, 1});
    const float a = client.stored_car->half_length;
    const float b = client.stored_car->half_width;
    // One mark per car width along the car; a car with no width (or a needle of one) would make an
    // endless row, so the row stops at the marks of the longest real car.
    for (std::size_t i = 0; i < max_car_marks; ++i) {
      // The first mark lies half a width inside the rear and the next ones a full width further
      // on. Half length 2.2 and half width 0.9 give -1.3, 0.5 and then 2.3, which the next line
      // cuts to 1.3.
      const float unlimited = b - a + 2.0f * b * static_cast<float>(i);
      const float c = std::min(unlimited, a - b);
      marks.push_back(
          {0,
           0,
           {record->position.x + c * forward.x, record->position.y + c * forward.y, record->position.z + c * forward.z},
           b / 2.0f});
      // Tests the uncut offset, so the mark that was cut to the front end is the last. NaN ends
      // the row as well, and a car wider than long gets one mark.
      if (!(unlimited < a - b)) break;
    }
  }
  return marks;
}

namespace {

// 14. A ride goes on while its driver is a connected player with the server's car in the table.
void keep_rides(Server& server) {
  // The drivers' cars are looked up for riders alone.
  if (std::none_of(server.clients.begin(), server.clients.end(), [](const auto& entry) { return entry.second.ride; }))
    return;
  std::map<std::uint32_t, bool> has_car;
  for (const auto& [id, client] : server.clients) has_car[client.world_player] = client.stored_car.has_value();
  std::vector<std::uint64_t> ended;
  for (auto& [id, client] : server.clients) {
    if (!client.ride) continue;
    const auto driver = has_car.find(*client.ride);
    std::optional<std::uint32_t> car;
    // The table here is still the one of the previous tick, as rebuild_table runs after this. The
    // driver must be connected, have a stored car and be found in that table, or the ride is over.
    if (driver != has_car.end() && driver->second && server.table) {
      car = entity_id_of(*server.table, own_model_key(*client.ride));
    }
    const auto state = server.player_states.find(client.world_player);
    if (state != server.player_states.end()) {
      // The passenger's own 0x20 bit decides whether the ride is shown. Without it the ride goes
      // on, merely with the flag at 0.
      const bool shown = car && (state->second.status.flags & 0x20) != 0;
      state->second.ride_flag = shown ? 1 : 0;
      // Takes the car's entity id from the table. It is not reset when the ride is hidden, so it
      // means something only while ride_flag is 1.
      if (shown) state->second.ride_player = *car;
    }
    if (!car) {
      client.ride.reset();
      ended.push_back(id);
    }
  }
  if (ended.empty()) return;
  // An empty Riding tells a client that his ride has ended; it is encoded once for all of them.
  const protocol::Bytes bytes = protocol::encode_server_message(out::Riding{std::nullopt});
  for (const std::uint64_t id : ended) send_to_client(server, id, transport::kMessageChannel, bytes);
}

// 15. The table is made again from this tick's world, players, placed entities and vehicles.
void rebuild_table(Server& server, const multisim::WorldStepOutcome& outcome) {
  if (!server.table || !server.registry || !server.mod_vehicles) return;
  // The last argument turns true once the world has at least table_pool_from groups.
  rebuild_entity_table(*server.table, server.world, *server.registry, server.player_states, *server.mod_vehicles,
                       outcome.hand_overs, server.tick,
                       server.world.grouping.groups.size() >= server.table_pool_from);
}

// 16 to 18. Controls queued with a placed car wait for its id; every car of the table gets its
// driver's or its last reported controls.
void give_car_controls(Server& server) {
  if (!server.table) return;
  EntityTable& table = *server.table;
  // The predicate does the work as well as the test: once the car has an id its controls move to
  // reported_controls and the pending entry goes. This relies on the table having just been
  // rebuilt.
  std::erase_if(server.pending_controls, [&](const PendingControls& pending) {
    if (const auto id = entity_id_of(table, car_key(pending.bubble, pending.car.value))) {
      server.reported_controls[*id] = pending.controls;
      return true;
    }
    // A pending tick ahead of the server's counts as age 0, since the unsigned subtraction would
    // wrap to a huge number.
    const std::uint32_t age = server.tick >= pending.tick ? server.tick - pending.tick : 0;
    // An entry whose car does not turn up is dropped at age 300, ten seconds of ticks.
    return age > 299;
  });
  // Controls go when the car has left the table or a player has it. Otherwise the old ones would
  // come back to life once the player got out.
  std::erase_if(server.reported_controls, [&](const auto& entry) {
    const NetEntity* entity = entity_by_id(table, entry.first);
    return !entity || entity->player.has_value();
  });
  std::map<std::uint32_t, protocol::PackedCarControlState> by_player;
  for (const auto& [id, client] : server.clients) {
    if (client.stored_car && client.stored_car->controls) by_player[client.player_id] = *client.stored_car->controls;
  }
  for (NetEntity& entity : table.entities) {
    if (entity.kind != protocol::EntityClass::Car) continue;
    std::optional<protocol::PackedCarControlState> controls;
    // A player's car takes his controls or none; it does not fall back to the reported ones.
    if (entity.player) {
      if (const auto found = by_player.find(*entity.player); found != by_player.end()) controls = found->second;
    } else if (const auto found = server.reported_controls.find(entity.id); found != server.reported_controls.end()) {
      controls = found->second;
    }
    // Written even when empty, so a car without a source of controls ends up with none.
    entity.state.controls = controls;
  }
}

// 20. What placed persons say reaches the players near them.
void send_speech(Server& server) {
  if (!server.registry) return;
  // Emptied in one go, so lines that cannot be delivered below are lost and not tried again next
  // tick.
  std::vector<SpeechLine> lines = std::move(server.registry->speech);
  server.registry->speech.clear();
  for (SpeechLine& line : lines) {
    const auto placed = server.registry->entities.find(line.entity);
    const auto id = server.table ? entity_id_of(*server.table, placed_key(line.entity)) : std::nullopt;
    // The speaker must still be placed and have an id in this tick's table, because Say names him
    // by that id.
    if (!id || placed == server.registry->entities.end()) continue;
    const auto& at = placed->second.def.position;
    send_near(server, {at[0], at[1], at[2]}, out::Say{*id, std::move(line.text), line.seconds});
  }
}

// 23. Every joined player with a world record gets his snapshot on the state channel. Each
// client's replication touches only its own record and reads the table, so with enough clients
// they run on the frame pool; the snapshots are sent afterwards in client order.
void send_snapshots(Server& server) {
  if (!server.table) return;
  // One client's work. A worker writes to its own job alone, so the jobs need no lock between
  // them.
  struct Job {
    std::uint64_t id = 0;
    ClientRecord* client = nullptr;
    glm::vec3 position{};
    protocol::Bytes bytes;
  };
  std::vector<Job> jobs;
  for (auto& [id, client] : server.clients) {
    if (!client.name || !client.replication) continue;
    const multisim::PlayerMotion* record = world_motion_of(multisim::player_record(server.world, client.world_player));
    if (!record) continue;
    // The pointer into the client map stays good because no client is added or removed before the
    // sends.
    jobs.push_back({id, &client, {record->position.x, record->position.y, record->position.z}, {}});
  }
  // May run on several threads at once, so it must not send or change anything shared; it reads
  // the table and fills its own job.
  auto replicate = [&](std::size_t i) {
    Job& job = jobs[i];
    // A client who has sent no state yet gets sequence 0.
    const std::uint32_t sequence = job.client->last_state ? job.client->last_state->sequence : 0;
    protocol::Snapshot snapshot =
        replicate_for_client(*job.client->replication, *server.table, server.tick, sequence, job.position);
    job.bytes = fit_snapshot_to_packet(*job.client->replication, snapshot);
  };
  if (jobs.size() >= server.replication_pool_from) {
    // The sends below count on for_each coming back only when the last job is done.
    core::frame_thread_pool().for_each(jobs.size(), replicate);
  } else {
    for (std::size_t i = 0; i < jobs.size(); ++i) replicate(i);
  }
  for (Job& job : jobs) send_to_client(server, job.id, transport::kStateChannel, std::move(job.bytes));
}

}  // namespace

// Rounds to the nearest centimetre, so 1.234 gives 123. NaN gives 0, as clamp would pass it on and
// its cast to an integer is undefined. Values out of range stop at the limits: 30000 kilometres
// would be 3000000000 and becomes 2147483647.
std::int32_t to_centimetres(float metres) {
  const double cm = std::round(double(metres) * 100.0);
  if (std::isnan(cm)) return 0;
  return static_cast<std::int32_t>(std::clamp(cm, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

void server_step(Server& server) {
  // Raised before anything else, so the whole step works with the new tick number.
  ++server.tick;
  PhaseClock clock(server.phases);
  move_players(server);
  clock.lap(UpdatePhase::players);
  if (server.registry) sync_entity_peds(*server.registry, server.world);
  // Taken after move_players, so the marks show where the players are now and not a tick ago.
  const std::vector<BodyMark> marks = player_body_marks(server);
  if (server.registry) registry_pass(*server.registry, server.world, marks, 1.0f / 30.0f);
  if (server.mod_vehicles) reserve_mod_vehicle_cars(server.world, *server.mod_vehicles);
  // Has to come before the world step, which would otherwise work with last tick's weapons, health
  // and cars.
  publish_player_status(server);
  clock.lap(UpdatePhase::registry);
  const multisim::WorldStepOutcome outcome = multisim::step_multisim_world(server.world, 1.0f / 30.0f);
  clock.lap(UpdatePhase::world);
  server.phases.police_job_seconds += outcome.timings.police_seconds;
  handle_notices(server);
  // The world step is where the model bodies pick up their speed changes, so they are collected
  // right after it and shape the next registry_pass.
  if (server.registry) apply_body_feedback(*server.registry, server.world);
  if (server.mod_vehicles) update_mod_vehicles(server.world, *server.mod_vehicles, outcome);
  update_player_cars(server, outcome);
  clock.lap(UpdatePhase::registry);
  keep_rides(server);
  rebuild_table(server, outcome);
  give_car_controls(server);
  // Runs after the notices, so a player killed by the police in this tick already counts his first
  // thirtieth of a second here.
  respawn_players(server);
  send_speech(server);
  send_player_map(server);
  clock.lap(UpdatePhase::table);
  // Comes last because the snapshots are read from the table, which by now has its car controls.
  send_snapshots(server);
  clock.lap(UpdatePhase::snapshots);
  ++server.phases.steps;
}

// Does nothing to a player without a client or one already dead, so a death is reported once. A
// hit of 35 on health 20 stops at 0, is sent as Health and then leads on to the death.
void damage_player(Server& server, std::uint32_t world_player, float amount, std::optional<std::uint32_t> attacker) {
  std::uint64_t client_id = 0;
  if (!first_client_of(server, world_player, client_id)) return;
  ClientRecord& client = server.clients.at(client_id);
  if (client.dead) return;
  client.health = std::max(client.health - amount, 0.0f);
  send_message_to_client(server, client_id, out::Health{client.health, attacker});
  if (client.health > 0) return;
  // Marks him dead and starts the count that respawn_players carries on.
  client.dead = 0.0f;
  const std::uint32_t victim = client.player_id;
  const multisim::PlayerMotion* victim_record = world_motion_of(multisim::player_record(server.world, world_player));
  if (attacker) {
    for (const auto& [id, other] : server.clients) {
      if (other.player_id != *attacker) continue;
      // An offence is queued only against a different world player who is still in the world, and
      // only if the victim has a place to report. Hurting oneself is no offence.
      if (other.world_player != world_player && victim_record &&
          multisim::player_record(server.world, other.world_player)) {
        multisim::player_queue_event(server.world, other.world_player,
                                     multisim::player_report::Offence{14, victim_record->position});
      }
      break;
    }
  }
  server_log().info("net: player {} died (by {})", victim, attacker ? fmt::format("Some({})", *attacker) : "None");
  // The event is kept in the server's list, while the broadcast tells the joined clients, the
  // victim among them.
  server.events.push_back(server_event::Died{victim, attacker});
  broadcast_server_message(server, out::Died{victim, attacker});
}

core::Result<Server> new_server_world(assets::AssetFs assets, NetServerConfig config) {
  // The options are read from config here, before config is moved into the server below. A world
  // that cannot be built hands its error on and no server is made.
  auto world = multisim::build_multisim_world(std::move(assets), config.world_options);
  if (!world) return std::unexpected(std::move(world.error()));
  Server server;
  server.world = std::move(*world);
  server.config = std::move(config);
  // The steps above test these three pointers and skip their work when one is missing. No
  // transport is added here; add_udp_endpoint does that.
  server.table = make_owned<EntityTable>();
  server.registry = make_owned<EntityRegistry>();
  server.mod_vehicles = make_owned<ModVehicles>();
  return server;
}

}  // namespace brenvik::net::server
