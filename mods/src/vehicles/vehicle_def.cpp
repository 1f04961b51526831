/*
 * Reads a vehicle definition from RON text. read_vehicle_def starts the parse, and the read
 * overloads each fill one type: VehicleDef maps its keys to members, with Drive and Traffic
 * handling the values of those types. Results are written through the out argument, and the
 * returned Result carries only success or the parse error.
 */
#include "brenvik/mods/vehicles/vehicle_def.hpp"

#include "brenvik/core/ron/read.hpp"

namespace brenvik::mods {

Result<void> read(ron::Parser& p, Drive& out) {
  // The cast relies on the names standing in the order of Drive's enumerators: Rear is second in
  // the list and becomes value 1. Adding or moving an enumerator means changing this list with it.
  out = static_cast<Drive>(BRENVIK_TRY(p.read_variant("Drive", {"Front", "Rear", "All"})));
  return {};
}

Result<void> read(ron::Parser& p, Traffic& out) {
  // Traffic is a record of its own inside the vehicle, so these keys are read within its
  // parentheses and not beside the vehicle's keys.
  return ron::read_record(p, "Traffic",
                          {ron::field("weight", out.weight), ron::field("districts", out.districts),
                           ron::field("max_active", out.max_active)});
}

Result<void> read(ron::Parser& p, VehicleDef& out) {
  // Declared order: the unknown-key error lists the 20 keys in this order.
  return ron::read_record(p, "VehicleDef",
                          {
                              ron::field("model", out.model),
                              ron::field("like", out.like),
                              ron::field("name", out.name),
                              ron::field("mass", out.mass),
                              ron::field("power", out.power),
                              ron::field("max_rev", out.max_rev),
                              ron::field("top_speed", out.top_speed),
                              ron::field("drive", out.drive),
                              ron::field("brakes", out.brakes),
                              ron::field("cog", out.cog),
                              ron::field("suspension", out.suspension),
                              ron::field("damper", out.damper),
                              ron::field("steering", out.steering),
                              ron::field("grip", out.grip),
                              ron::field("damage", out.damage),
                              ron::field("engine_sound", out.engine_sound),
                              ron::field("traffic", out.traffic),
                              ron::field("left_hand_drive", out.left_hand_drive),
                              ron::field("paints", out.paints),
                              ron::field("paints_from", out.paints_from),
                          });
}

Result<VehicleDef> read_vehicle_def(std::string_view text) {
  // implicit_some lets an optional key hold a bare value, so a file can say 3 where strict RON
  // wants Some(3).
  return ron::parse<VehicleDef>(text, ron::Options{.implicit_some = true});
}

}  // namespace brenvik::mods
