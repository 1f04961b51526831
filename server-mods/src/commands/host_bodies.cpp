// The 37 host functions of a mod besides its storage, on the values the binding lifted: each reads
// the mod's view, checks, or queues its commands within the call's budget.
#include "brenvik/server-mods/commands/host_bodies.hpp"

#include <bit>
#include <functional>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "brenvik/core/text.hpp"
#include "brenvik/game/combat/weapon/registry.hpp"
#include "brenvik/net/limits/command_limits.hpp"
#include "brenvik/net/server/models/model_reference.hpp"
#include "brenvik/net/server/server/entity_registry.hpp"
#include "brenvik/server-mods/commands/budget.hpp"
#include "brenvik/server-mods/commands/checks.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/host/mod_call.hpp"

namespace brenvik::server_mods {

namespace {

using wasm::ComponentValue;
using V = ComponentValue;
using Args = std::span<const V>;
using Reply = core::Result<std::optional<V>>;
namespace proto = net::protocol;
namespace cmd = net::protocol::entity_cmd;
namespace mc = mod_command;

// Counted in code points, so a line can take up more bytes than this.
inline constexpr std::size_t max_log_chars = 1000;
inline constexpr float derail_energy = 375'000.0f;  // joules
inline constexpr float snap_energy = 667'000.0f;

// Lifted values into the host's records.
Vec3 vec3_of(const V& v) { return {v.items[0].as_f32(), v.items[1].as_f32(), v.items[2].as_f32()}; }
proto::Metres3 metres_of(const V& v) { return {v.items[0].as_f32(), v.items[1].as_f32(), v.items[2].as_f32()}; }
// An option without a payload becomes nullopt; the payload is read only after that test.
std::optional<std::uint32_t> opt_u32(const V& v) {
  return v.has_payload() ? std::optional(v.payload().as_u32()) : std::nullopt;
}
std::optional<float> opt_f32(const V& v) { return v.has_payload() ? std::optional(v.payload().as_f32()) : std::nullopt; }
std::optional<std::string> opt_string(const V& v) {
  return v.has_payload() ? std::optional(v.payload().text) : std::nullopt;
}
bool flag(const V& v) { return v.bits != 0; }

// The case number of the variant is in `bits`. Cases 0 and 1 are built without looking at a
// payload, and each other number is read as GoTo, whose payload holds the place and then the flag.
proto::Behaviour behaviour_of(const V& v) {
  switch (v.bits) {
    case 0: return proto::behaviour::Hold{};
    case 1: return proto::behaviour::Wander{};
    default: return proto::behaviour::GoTo{metres_of(v.payload().items[0]), flag(v.payload().items[1])};
  }
}

// The fields of a record are read by position, two texts and then a float, so this order has to
// match the one in which the binding lifts them.
std::vector<proto::Interaction> interactions_of(const V& list) {
  std::vector<proto::Interaction> out;
  out.reserve(list.items.size());
  for (const V& i : list.items) out.push_back({i.items[0].text, i.items[1].text, i.items[2].as_f32()});
  return out;
}

// The payload's shape depends on the case: for 0 it is the text itself, for the others an
// aggregate whose items are read by position.
proto::EntityKind kind_of(const V& v) {
  const V& p = v.payload();
  switch (v.bits) {
    case 0: return proto::entity_kind::Person{p.text};
    case 1: return proto::entity_kind::Prop{p.items[0].text, flag(p.items[1])};
    default: {
      // Each of the four numbers is narrowed to 8 bits, so only its low byte survives: 256 would
      // become 0.
      const V& c = p.items[2];
      return proto::entity_kind::Marker{flag(p.items[0]), p.items[1].as_f32(),
                                        {static_cast<std::uint8_t>(c.items[0].bits), static_cast<std::uint8_t>(c.items[1].bits),
                                         static_cast<std::uint8_t>(c.items[2].bits), static_cast<std::uint8_t>(c.items[3].bits)}};
    }
  }
}

// The host's records into results.
V vec3_value(const Vec3& v) { return V::aggregate_of(V::f32(v.x), V::f32(v.y), V::f32(v.z)); }
V opt_f32_value(const std::optional<float>& f) { return f ? V::some(V::f32(*f)) : V::none(); }
// Serves both `vehicles` and `entities`, which share the record type. The order handle, position,
// yaw, speed is what the mod's side reads by position.
V info_list(const std::vector<VehicleInfo>& list) {
  std::vector<V> items;
  items.reserve(list.size());
  for (const VehicleInfo& i : list)
    items.push_back(V::aggregate_of(V::scalar(i.handle), vec3_value(i.position), V::f32(i.yaw), V::f32(i.speed)));
  return V::aggregate(std::move(items));
}

// Queues the command and answers nothing or ok; past the budget the call fails.
Reply queue(ModState& state, ModCommand command) {
  if (auto r = queue_command(state, std::move(command)); !r) return std::unexpected(std::move(r).error());
  return std::nullopt;
}
Reply queue_ok(ModState& state, ModCommand command) {
  if (auto r = queue_command(state, std::move(command)); !r) return std::unexpected(std::move(r).error());
  return V::ok();
}
// An entity command checked by the command limits first: refused, its text is the result.
Reply queue_entity(ModState& state, proto::EntityCommand command) {
  // The refusal travels as an err value inside a successful reply, so the mod's call goes on and
  // can react to it. Nothing has been taken from the budget at this point. A spent budget, in
  // contrast, comes back from queue_ok as an error of the call itself.
  if (auto refusal = net::limits::validate_command_args(command)) return V::err(*refusal);
  return queue_ok(state, mc::Entity{std::move(command)});
}

// Steps over `count` code points and cuts where it stands, so a character of several bytes is not
// split. For "aéb" and a count of 2, `pos` goes from 0 to 1 to 3 and the result is "aé", 3 bytes
// long. A shorter text comes back whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

using Body = std::function<Reply(ModState&, Args)>;

Reply log_body(ModState& s, Args a) {
  // Cut before take_mod_line is asked, so the size handed to it is that of the shortened text and
  // not of what the mod sent. When it declines, the line is dropped and the mod gets the same
  // answer as otherwise.
  const std::string text = first_chars(a[0].text, max_log_chars);
  if (take_mod_line(s, core::log::Level::info, text.size()))
    server_mods_log().info("[{}] {}", log_text(s.name), log_text(text));
  return std::nullopt;
}

// Fills `out` with the view's players, overwriting every part of what it held (the previous
// call's answer): a server of many players answers this every call, so the records keep their
// storage instead of being built anew each time.
void fill_players(const ModState& s, V& out) {
  // Each value set whole: a leaf's bits with no text or items, an aggregate's items counted.
  auto leaf = [](V& v, std::uint64_t bits) {
    v.bits = bits;
    v.text.clear();
    v.items.clear();
  };
  auto aggregate = [](V& v, std::size_t items) {
    v.bits = 0;
    v.text.clear();
    // resize leaves the items that stay in place, and with them their strings and vectors. Going
    // from 40 players to 38 reuses 38 records and destroys the last two; going up adds empty ones
    // at the end.
    v.items.resize(items);
  };
  aggregate(out, s.view.players.size());
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    const PlayerInfo& p = s.view.players[i];
    V& record = out.items[i];
    // The five items are id, name, position, driving and health, in that order. The mod's side
    // knows them only by position, so a new field changes the interface and not just this count.
    aggregate(record, 5);
    leaf(record.items[0], p.id);
    // Set by hand because both helpers empty the text; assigning over the old name lets the string
    // reuse its buffer.
    V& name = record.items[1];
    name.bits = 0;
    name.text = p.name;
    name.items.clear();
    V& position = record.items[2];
    aggregate(position, 3);
    // A float is kept in `bits` as its bit pattern: 1.0f has to be stored as 0x3f800000, while a
    // plain conversion would store 1.
    leaf(position.items[0], std::bit_cast<std::uint32_t>(p.position.x));
    leaf(position.items[1], std::bit_cast<std::uint32_t>(p.position.y));
    leaf(position.items[2], std::bit_cast<std::uint32_t>(p.position.z));
    leaf(record.items[3], p.driving ? 1 : 0);
    leaf(record.items[4], std::bit_cast<std::uint32_t>(p.health));
  }
}

// A player missing from the map gives none, which is an answer and not an error, so a mod may ask
// about any number.
Reply lookup(const std::map<std::uint32_t, std::string>& map, std::uint32_t player) {
  auto it = map.find(player);
  return it == map.end() ? V::none() : V::some(V::string(it->second));
}

Reply give_weapon_body(ModState& s, Args a) {
  const auto index = game::weapon_by_name(a[1].text);
  if (!index) return V::err(fmt::format("no weapon {} (one of {})", core::quote(a[1].text), weapon_names()));
  // Queues the registry's name for the weapon found, not the text the mod passed, so later steps
  // see one spelling.
  return queue_ok(s, mc::GiveWeapon{a[0].as_u32(), mc::WeaponGift{std::string(game::weapon_name(*index)), a[2].as_u32()}});
}

// `sky` is here only to be checked; what gets queued is `command`. The caller has to build both
// from the same values, or the check says nothing about the command. Fields the caller does not
// set stay empty in `sky`.
Reply set_sky_body(ModState& s, const proto::Sky& sky, ModCommand command) {
  if (auto refusal = net::limits::validate_sky(sky)) return V::err(*refusal);
  return queue_ok(s, std::move(command));
}

Reply spawn_body(ModState& s, Args a) {
  const V& e = a[1];
  proto::NetEntity entity{kind_of(e.items[0]), metres_of(e.items[1]), e.items[2].as_f32(), behaviour_of(e.items[3]),
                          interactions_of(e.items[4]), opt_string(e.items[5]), true};
  // The person model is checked here, ahead of the command limits that queue_entity applies.
  // Either refusal reaches the mod as an err value with nothing queued.
  if (auto refusal = net::server::person_model_refusal(entity)) return V::err(*refusal);
  return queue_entity(s, cmd::Spawn{a[0].as_u32(), std::move(entity)});
}

Reply spawn_vehicle_body(ModState& s, Args a) {
  // A copy, since the arguments are const and check_car_spawn puts the name into lower case in
  // place. The changed copy is what the command carries.
  std::string model = a[1].text;
  const Vec3 position = vec3_of(a[2]);
  const float yaw = a[3].as_f32();
  if (auto refusal = check_car_spawn(s.view, model, position, yaw)) return V::err(*refusal);
  std::optional<Vec3> target;
  if (a[4].has_payload()) target = vec3_of(a[4].payload());
  // The target only has to be finite. Unlike the starting position, it may lie outside the range
  // of the players.
  if (target && !is_finite(*target)) return V::err("not a place");
  return queue_ok(s, mc::SpawnVehicle{a[0].as_u32(), std::move(model), position, yaw, target, flag(a[5])});
}

// Turns one call into three entity commands on the same handle: Spawn, then Chain, then Solid, so
// that the later two follow the command that creates their entity. They count as three against the
// call's budget.
Reply spawn_model_body(ModState& s, Args a) {
  const std::uint32_t handle = a[0].as_u32();
  const V& m = a[1];
  // Only tests that the name can be qualified; the Spawn below carries the name as the mod gave
  // it.
  if (auto qualified = net::server::qualify_model_name(m.items[0].text); !qualified)
    return V::err(qualified.error().full());
  std::vector<std::string> nodes;
  nodes.reserve(m.items[4].items.size());
  for (const V& n : m.items[4].items) nodes.push_back(n.text);
  const std::optional<float> mass = opt_f32(m.items[6]);
  std::vector<proto::EntityCommand> three;
  three.push_back(cmd::Spawn{handle, proto::NetEntity{proto::entity_kind::Model{m.items[0].text, m.items[3].as_f32()},
                                                      metres_of(m.items[1]), m.items[2].as_f32(),
                                                      proto::behaviour::Hold{}, {}, opt_string(m.items[7]), true}});
  three.push_back(cmd::Chain{handle, std::move(nodes)});
  // Without a mass there is no Extent at all, so the two energies are passed on only together with
  // a mass.
  three.push_back(cmd::Solid{handle, flag(m.items[5]),
                             mass ? std::optional(proto::Extent{*mass, derail_energy, snap_energy}) : std::nullopt});
  std::vector<ModCommand> queued;
  // All three are checked before one is queued. A refusal of the second or third returns here and
  // drops the local list, so no Spawn is left behind without its Chain and Solid.
  for (proto::EntityCommand& c : three) {
    if (auto refusal = net::limits::validate_command_args(c)) return V::err(*refusal);
    queued.push_back(mc::Entity{std::move(c)});
  }
  // Queued as one batch for the same reason: if only two commands still fit in the budget, none of
  // the three is taken, and the call fails instead of returning err.
  if (auto r = queue_commands(s, std::move(queued)); !r) return std::unexpected(std::move(r).error());
  return V::ok();
}

Reply place_pickup_body(ModState& s, Args a) {
  const auto index = game::weapon_by_name(a[1].text);
  if (!index) return V::err(fmt::format("no weapon {}", core::quote(a[1].text)));
  const Vec3 p = vec3_of(a[3]);
  // A pickup stands still, with yaw 0, no interactions and no label; the mod chooses only the
  // weapon, the optional number and the place.
  proto::NetEntity entity{proto::entity_kind::Pickup{std::string(game::weapon_name(*index)), opt_u32(a[2])},
                          {p.x, p.y, p.z}, 0.0f, proto::behaviour::Hold{}, {}, std::nullopt, true};
  return queue_entity(s, cmd::Spawn{a[0].as_u32(), std::move(entity)});
}

Reply move_along_body(ModState& s, Args a) {
  std::vector<proto::Metres3> points;
  points.reserve(a[1].items.size());
  for (const V& p : a[1].items) points.push_back(metres_of(p));
  std::optional<proto::DriveStyle> style;
  if (a[4].has_payload()) {
    const V& st = a[4].payload();
    // An absent style stays nullopt, which the command keeps apart from a style whose flags are
    // all false.
    style = proto::DriveStyle{st.items[0].as_f32(), flag(st.items[1]), flag(st.items[2])};
  }
  // The case number is cast straight to PathEnd, so the enum's values have to keep the order of
  // the interface's cases.
  return queue_entity(s, cmd::MoveAlong{a[0].as_u32(), std::move(points), a[2].as_f32(),
                                        static_cast<proto::PathEnd>(a[3].bits), false, style});
}

template <class Command>
Reply tag_body(ModState& s, Args a) {
  // An absent tag passes check_tag and is queued as nullopt, while an empty text is refused.
  // Command can be any type built from a handle and an optional tag.
  std::optional<std::string> tag = opt_string(a[1]);
  if (auto refusal = check_tag(tag)) return V::err(*refusal);
  return queue_ok(s, Command{a[0].as_u32(), std::move(tag)});
}

Reply drain_events(ModState& s, Args) {
  std::vector<V> items;
  items.reserve(s.world_event_queue.size());
  for (const WorldEvent& e : s.world_event_queue) {
    // The case numbers are part of the interface: 0 for an arrival, 1 for a vehicle gone, 2 for
    // the rest. The last branch takes each remaining event type, so a new one needs its own branch
    // unless it too has a handle and `cut_short`.
    std::visit(
        [&](const auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, world_event::VehicleArrived>)
            items.push_back(V::case_of(0, V::scalar(ev.handle)));
          else if constexpr (std::is_same_v<T, world_event::VehicleGone>)
            items.push_back(V::case_of(1, V::scalar(ev.handle)));
          else
            items.push_back(V::case_of(2, V::aggregate({V::scalar(ev.handle), V::boolean(ev.cut_short)})));
        },
        e);
  }
  // Emptied once the answer is built, so an event is handed out a single time; a second call right
  // after this one gets an empty list.
  s.world_event_queue.clear();
  return V::aggregate(std::move(items));
}

Reply drain_pickups(ModState& s, Args) {
  std::vector<V> items;
  items.reserve(s.pickups_taken.size());
  // The handle comes first, then the player. As with the events, reading the list empties it, so a
  // mod has to act on what it gets or keep it.
  for (const PickupTaken& p : s.pickups_taken) items.push_back(V::aggregate({V::scalar(p.handle), V::scalar(p.player)}));
  s.pickups_taken.clear();
  return V::aggregate(std::move(items));
}

// Every import but `players`, which host_bodies handles before this table: its body refills the
// answer it gave last.
const std::map<std::string_view, Body>& bodies() {
  // Built at the first use and shared by all mods. This works because a body keeps nothing of its
  // own and gets the state with each call. The map must not change afterwards, as host_bodies
  // hands out pointers to its entries.
  static const std::map<std::string_view, Body> table = {
      {"log", log_body},
      {"time", [](ModState& s, Args) -> Reply { return V::f64(s.view.time); }},
      {"chat", [](ModState& s, Args a) { return queue(s, mc::Chat{opt_u32(a[0]), a[1].text}); }},
      {"send", [](ModState& s, Args a) { return queue(s, mc::Send{opt_u32(a[0]), a[1].text, a[2].text}); }},
      {"kick", [](ModState& s, Args a) { return queue(s, mc::Kick{a[0].as_u32(), a[1].text}); }},
      {"teleport", [](ModState& s, Args a) { return queue(s, mc::Teleport{a[0].as_u32(), vec3_of(a[1])}); }},
      {"set-health", [](ModState& s, Args a) { return queue(s, mc::SetHealth{a[0].as_u32(), a[1].as_f32()}); }},
      {"vehicle", [](ModState& s, Args a) { return lookup(s.view.vehicle_by_player, a[0].as_u32()); }},
      {"park-car",
       [](ModState& s, Args a) -> Reply {
         std::string model = a[0].text;
         const Vec3 position = vec3_of(a[1]);
         if (auto refusal = check_car_spawn(s.view, model, position, a[2].as_f32())) return V::err(*refusal);
         return queue_ok(s, mc::ParkCar{std::move(model), position, a[2].as_f32()});
       }},
      {"set-skin", [](ModState& s, Args a) { return queue(s, mc::SetSkin{a[0].as_u32(), opt_string(a[1])}); }},
      {"restrain", [](ModState& s, Args a) { return queue(s, mc::Restrain{a[0].as_u32(), flag(a[1])}); }},
      {"set-time",
       [](ModState& s, Args a) {
         const std::optional<std::uint8_t> palette =
             a[0].has_payload() ? std::optional(static_cast<std::uint8_t>(a[0].payload().bits)) : std::nullopt;
         const std::optional<float> night = opt_f32(a[1]);
         // Only the two values being set go into the Sky for the check; rain stays empty and is
         // not judged here.
         return set_sky_body(s, proto::Sky{palette, night, {}, {}, {}}, mc::SetTime{palette, night});
       }},
      {"set-weather",
       [](ModState& s, Args a) {
         const std::optional<float> rain = opt_f32(a[0]);
         return set_sky_body(s, proto::Sky{{}, {}, rain, {}, {}}, mc::SetWeather{rain});
       }},
      {"give-weapon", give_weapon_body},
      {"take-weapon", [](ModState& s, Args a) { return queue(s, mc::GiveWeapon{a[0].as_u32(), std::nullopt}); }},
      {"weapon", [](ModState& s, Args a) { return lookup(s.view.weapon_by_player, a[0].as_u32()); }},
      {"spawn", spawn_body},
      {"place",
       [](ModState& s, Args a) { return queue_entity(s, cmd::Place{a[0].as_u32(), metres_of(a[1]), a[2].as_f32()}); }},
      {"behave", [](ModState& s, Args a) { return queue_entity(s, cmd::Behave{a[0].as_u32(), behaviour_of(a[1])}); }},
      {"set-interactions",
       [](ModState& s, Args a) { return queue_entity(s, cmd::SetInteractions{a[0].as_u32(), interactions_of(a[1])}); }},
      {"say", [](ModState& s, Args a) { return queue_entity(s, cmd::Say{a[0].as_u32(), a[1].text, a[2].as_f32()}); }},
      {"remove", [](ModState& s, Args a) { return queue_entity(s, cmd::Remove{a[0].as_u32()}); }},
      {"spawn-vehicle", spawn_vehicle_body},
      {"drive-to",
       [](ModState& s, Args a) -> Reply {
         const Vec3 target = vec3_of(a[1]);
         if (!is_finite(target)) return V::err("not a place");
         return queue_ok(s, mc::DriveTo{a[0].as_u32(), target});
       }},
      {"remove-vehicle", [](ModState& s, Args a) { return queue(s, mc::RemoveVehicle{a[0].as_u32()}); }},
      {"tag-vehicle", tag_body<mc::TagVehicle>},
      {"vehicles", [](ModState& s, Args) -> Reply { return info_list(s.vehicles); }},
      {"spawn-model", spawn_model_body},
      {"move-along", move_along_body},
      {"halt", [](ModState& s, Args a) { return queue_entity(s, cmd::Halt{a[0].as_u32()}); }},
      {"tag", tag_body<mc::Tag>},
      {"entities", [](ModState& s, Args) -> Reply { return info_list(s.entities); }},
      {"events", drain_events},
      {"place-pickup", place_pickup_body},
      {"pickups-taken", drain_pickups},
      {"sky",
       [](ModState& s, Args) -> Reply {
         const proto::Sky& sky = s.view.sky;
         // Values that are not set go out as none, so a mod can tell an unset night or rain from
         // one of 0.
         return V::aggregate({sky.palette ? V::some(V::scalar(*sky.palette)) : V::none(), opt_f32_value(sky.night),
                              opt_f32_value(sky.rain)});
       }},
  };
  return table;
}

}  // namespace

// Finds the body by name once and returns a closure that goes straight to it, so calls do not
// search the table again. The closure keeps a pointer to `state`, which therefore has to stay at
// its address for as long as the body can be called.
wasm::HostBody host_bodies(ModState& state, std::string_view function) {
  const auto& table = bodies();
  ModState* s = &state;
  if (function == "players")
    return wasm::RefillingBody{[s](Args, V& result) -> core::Result<void> {
      fill_players(*s, result);
      return {};
    }};
  auto it = table.find(function);
  // A name that is not in the table gives an empty body, which the caller has to test for before
  // calling it.
  if (it == table.end()) return {};
  const Body* body = &it->second;
  return [s, body](Args args) { return (*body)(*s, args); };
}

}  // namespace brenvik::server_mods
