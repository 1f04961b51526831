// The types and signatures of the host interface, built into a runtime type arena.
#include "brenvik/server-mods/host/interface.hpp"

namespace brenvik::server_mods {

using wasm::ComponentFuncType;
using wasm::Field;
using wasm::Prim;
using wasm::TypeRef;

namespace {

TypeRef prim(Prim p) { return TypeRef::of(p); }

// Leaving out the result describes a function that returns nothing, as `log` does.
ComponentFuncType func(std::vector<Field> params, std::optional<TypeRef> result = std::nullopt) {
  return {std::move(params), result, false};
}

}  // namespace

// Adds the compound types of the interface to the given arena and keeps the reference to each. A
// reference has meaning only together with the arena it was made in, so the result must be used
// with this one. A type has to be added before another can name it: vec3 comes before player_info,
// and marker before entity_kind.
HostTypes define_host_types(wasm::Types& types) {
  HostTypes t;
  const TypeRef f32 = prim(Prim::f32), u32 = prim(Prim::u32), u8 = prim(Prim::u8), b = prim(Prim::bool_),
                str = prim(Prim::string);
  // Each of these helpers adds one type to the arena and returns the reference to it, so nested
  // calls add the inner type first.
  auto record = [&](std::vector<Field> fields) { return types.add_value(wasm::RecordType{std::move(fields)}); };
  auto variant = [&](std::vector<wasm::Case> cases) { return types.add_value(wasm::VariantType{std::move(cases)}); };
  auto option = [&](TypeRef e) { return types.add_value(wasm::OptionType{e}); };
  auto list = [&](TypeRef e) { return types.add_value(wasm::ListType{e}); };
  auto tuple = [&](std::vector<TypeRef> e) { return types.add_value(wasm::TupleType{std::move(e)}); };

  t.vec3 = record({{"x", f32}, {"y", f32}, {"z", f32}});
  t.player_info = record({{"id", u32}, {"name", str}, {"position", t.vec3}, {"driving", b}, {"health", f32}});
  t.vehicle_info = record({{"handle", u32}, {"position", t.vec3}, {"yaw", f32}, {"speed", f32}});
  t.interaction = record({{"id", str}, {"prompt", str}, {"range", f32}});
  t.marker = record({{"beam", b}, {"radius", f32}, {"color", tuple({u8, u8, u8, u8})}});
  // A case holds one payload at most, so the string and the flag of a prop travel as one tuple.
  t.entity_kind = variant({{"person", str}, {"prop", tuple({str, b})}, {"marker", t.marker}});
  // Cases are numbered by position in the component model's binary form: hold is 0, wander 1 and
  // go-to 2. Reordering them would change what a compiled mod's numbers mean, and a case without
  // payload is written with nullopt.
  t.behaviour = variant({{"hold", std::nullopt}, {"wander", std::nullopt}, {"go-to", tuple({t.vec3, b})}});
  t.opt_string = option(str);
  t.list_interaction = list(t.interaction);
  // The order of the fields is part of the interface, not a matter of style: records are laid out
  // in memory field by field, so moving one changes where a mod's data is read. The same holds for
  // the other records here.
  t.entity = record({{"kind", t.entity_kind},
                     {"position", t.vec3},
                     {"yaw", f32},
                     {"behaviour", t.behaviour},
                     {"interactions", t.list_interaction},
                     {"label", t.opt_string}});
  t.opt_f32 = option(f32);
  t.list_string = list(str);
  t.model = record({{"model", str},
                    {"position", t.vec3},
                    {"yaw", f32},
                    {"scale", f32},
                    {"chain", t.list_string},
                    {"solid", b},
                    {"mass", t.opt_f32},
                    {"label", t.opt_string}});
  // An enum has cases without payloads, numbered in this order: free 0, end 1, all 2.
  t.path_end = types.add_value(wasm::EnumType{{"free", "end", "all"}});
  t.drive_style = record({{"accel", f32}, {"stop", b}, {"give-way", b}});
  // The three kinds are those that deliver_world_events queues; an arrival there carries its
  // handle and whether it was blocked, hence the pair.
  t.world_event = variant({{"vehicle-arrived", u32}, {"vehicle-gone", u32}, {"arrived", tuple({u32, b})}});
  t.opt_u8 = option(u8);
  t.sky_state = record({{"palette", t.opt_u8}, {"night", t.opt_f32}, {"rain", t.opt_f32}});
  t.opt_u32 = option(u32);
  t.opt_vec3 = option(t.vec3);
  t.opt_drive_style = option(t.drive_style);
  // No value on success and a string on failure. The host functions that can report a refusal to
  // the mod share this one type.
  t.result_unit_string = types.add_value(wasm::ResultType{std::nullopt, str});
  t.list_player_info = list(t.player_info);
  t.list_vehicle_info = list(t.vehicle_info);
  t.list_vec3 = list(t.vec3);
  t.list_world_event = list(t.world_event);
  // The two numbers of a pick-up have the same type and no names, so no type check would notice
  // them swapped. deliver_pickup queues the handle first and the player second.
  t.list_pickup = list(tuple({u32, u32}));
  return t;
}

// The functions a mod can import, listed once for two uses: bind_host_interface defines each in a
// mod's linker, and load_server_mods first tests that each has a body. A new entry therefore needs
// a body from the setup too, or no mod loads at all; only the two storage functions get theirs
// from the loader. Argument order matters as well, since bodies receive their arguments by
// position.
std::vector<Signature> host_signatures(const HostTypes& t) {
  const TypeRef f32 = prim(Prim::f32), f64 = prim(Prim::f64), u32 = prim(Prim::u32), b = prim(Prim::bool_),
                str = prim(Prim::string), res = t.result_unit_string;
  return {
      {"log", func({{"text", str}})},
      {"time", func({}, f64)},
      {"players", func({}, t.list_player_info)},
      {"chat", func({{"to", t.opt_u32}, {"text", str}})},
      {"send", func({{"to", t.opt_u32}, {"channel", str}, {"data", str}})},
      {"kick", func({{"player", u32}, {"reason", str}})},
      {"teleport", func({{"player", u32}, {"position", t.vec3}})},
      {"set-health", func({{"player", u32}, {"health", f32}})},
      {"vehicle", func({{"player", u32}}, t.opt_string)},
      {"park-car", func({{"model", str}, {"position", t.vec3}, {"yaw", f32}}, res)},
      {"set-skin", func({{"player", u32}, {"model", t.opt_string}})},
      {"restrain", func({{"player", u32}, {"on", b}})},
      {"set-time", func({{"palette", t.opt_u8}, {"night", t.opt_f32}}, res)},
      {"set-weather", func({{"rain", t.opt_f32}}, res)},
      {"give-weapon", func({{"player", u32}, {"weapon", str}, {"rounds", u32}}, res)},
      {"take-weapon", func({{"player", u32}})},
      {"weapon", func({{"player", u32}}, t.opt_string)},
      {"spawn", func({{"handle", u32}, {"entity", t.entity}}, res)},
      {"place", func({{"handle", u32}, {"position", t.vec3}, {"yaw", f32}}, res)},
      {"behave", func({{"handle", u32}, {"behaviour", t.behaviour}}, res)},
      {"set-interactions", func({{"handle", u32}, {"interactions", t.list_interaction}}, res)},
      {"say", func({{"handle", u32}, {"text", str}, {"seconds", f32}}, res)},
      {"remove", func({{"handle", u32}}, res)},
      {"spawn-vehicle", func({{"handle", u32}, {"model", str}, {"position", t.vec3}, {"yaw", f32},
                              {"destination", t.opt_vec3}, {"keep", b}}, res)},
      {"drive-to", func({{"handle", u32}, {"target", t.vec3}}, res)},
      {"remove-vehicle", func({{"handle", u32}})},
      {"tag-vehicle", func({{"handle", u32}, {"tag", t.opt_string}}, res)},
      {"vehicles", func({}, t.list_vehicle_info)},
      {"spawn-model", func({{"handle", u32}, {"model", t.model}}, res)},
      {"move-along", func({{"handle", u32}, {"points", t.list_vec3}, {"speed", f32}, {"end", t.path_end},
                           {"style", t.opt_drive_style}}, res)},
      {"halt", func({{"handle", u32}}, res)},
      {"tag", func({{"handle", u32}, {"tag", t.opt_string}}, res)},
      {"entities", func({}, t.list_vehicle_info)},
      {"events", func({}, t.list_world_event)},
      {"place-pickup", func({{"handle", u32}, {"weapon", str}, {"rounds", t.opt_u32}, {"position", t.vec3}}, res)},
      {"pickups-taken", func({}, t.list_pickup)},
      {"sky", func({}, t.sky_state)},
      {"storage-get", func({{"key", str}}, t.opt_string)},
      {"storage-set", func({{"key", str}, {"value", t.opt_string}})},
  };
}

// The functions a mod has to export. check_exports demands each of them by name and type, so a mod
// without `tick` is refused even if it has no use for it, and an entry added here shuts out mods
// built without it. The check follows this order, so the first entry that does not fit is the one
// named in the error.
std::vector<Signature> export_signatures(const HostTypes& t) {
  const TypeRef u32 = prim(Prim::u32), f32 = prim(Prim::f32), str = prim(Prim::string);
  return {
      {"chat", func({{"player", u32}, {"text", str}})},
      {"interact", func({{"player", u32}, {"handle", u32}, {"action", str}})},
      {"message", func({{"player", u32}, {"channel", str}, {"data", str}})},
      {"player-died", func({{"player", u32}, {"by", t.opt_u32}})},
      {"player-joined", func({{"player", u32}, {"name", str}})},
      {"player-left", func({{"player", u32}})},
      {"start", func({})},
      {"tick", func({{"dt", f32}})},
  };
}

// Builds the types in the linker's own arena, so the functions defined here and the returned
// references belong together; the loader later checks a mod's exports against that same arena. The
// body of each function is requested once, at binding, so whatever state a body needs must exist
// by then.
HostTypes bind_host_interface(wasm::Linker& linker, const std::function<wasm::HostBody(std::string_view)>& body_for) {
  const HostTypes types = define_host_types(linker.types());
  linker.define_instance(std::string(types_interface_name));
  linker.define_instance(std::string(host_interface_name));
  // The name is only read while the type is moved out, so the unspecified order in which the
  // arguments are evaluated does no harm.
  for (Signature& s : host_signatures(types))
    linker.define_function(host_interface_name, std::string(s.name), std::move(s.type), body_for(s.name));
  return types;
}

}  // namespace brenvik::server_mods
