#pragma once
// The host interface `brenvik:server/host@0.1.0` as the runtime sees it: the types of
// `brenvik:server/types@0.1.0`, the 39 host functions in the order in which they are bound, and
// the eight exports every mod has. The WIT text of the same interface is wit/host.wit.

#include <functional>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/linker.hpp"
#include "brenvik/server-mods/wasm/types.hpp"

namespace brenvik::server_mods {

inline constexpr std::string_view types_interface_name = "brenvik:server/types@0.1.0";
inline constexpr std::string_view host_interface_name = "brenvik:server/host@0.1.0";

struct HostTypes {
  wasm::TypeRef vec3, player_info, vehicle_info, interaction, marker, entity_kind, behaviour, entity, model,
      path_end, drive_style, world_event, sky_state;
  wasm::TypeRef opt_u32, opt_u8, opt_f32, opt_string, opt_vec3, opt_drive_style, result_unit_string;
  wasm::TypeRef list_player_info, list_vehicle_info, list_interaction, list_vec3, list_world_event, list_string,
      list_pickup;
};

// Adds the 13 types (and the options, lists and results the signatures use) to an arena.
HostTypes define_host_types(wasm::Types& types);

struct Signature {
  std::string_view name;
  wasm::ComponentFuncType type;
};

// The 39 host functions, `log` first and `storage-set` last.
std::vector<Signature> host_signatures(const HostTypes& t);
// The eight exports in lookup order: chat, interact, message, player-died, player-joined,
// player-left, start, tick.
std::vector<Signature> export_signatures(const HostTypes& t);

// Defines the instance `brenvik:server/types@0.1.0` (types only), then the instance
// `brenvik:server/host@0.1.0` with the 39 functions in order, each with the body that
// `body_for` gives for its name. Returns the types as they stand in the linker's arena.
HostTypes bind_host_interface(wasm::Linker& linker, const std::function<wasm::HostBody(std::string_view)>& body_for);

}  // namespace brenvik::server_mods
