/*
 * Turns the RON text of a mod manifest into a Manifest. parse_manifest hands the text to the RON
 * parser, and each read overload describes one type: the Manifest overload names the keys, and the
 * others cover the nested records and the NormalY variant. Failures come back in the Result. Apart
 * from the parse, radio_point turns one RadioDivision into a RadioPoint.
 */
#include "brenvik/mods/lib/manifest.hpp"

#include "brenvik/core/ron/read.hpp"
#include "brenvik/core/ron/versions.hpp"

namespace brenvik::mods {

// The coordinates are rounded where a float cannot hold them exactly; the division is passed on
// without a cast.
RadioPoint radio_point(const RadioDivision& division) {
  return {static_cast<float>(division.x), static_cast<float>(division.z), division.division};
}

Result<void> read(ron::Parser& p, NormalY& out) {
  // The cast takes what read_variant returns as the enum's value, so this list of names and the
  // order of NormalY's enumerators have to change together.
  out = static_cast<NormalY>(BRENVIK_TRY(p.read_variant("NormalY", {"OpenGl", "DirectX"})));
  return {};
}

Result<void> read(ron::Parser& p, Dependency& out) {
  return ron::read_record(p, "Dependency", {ron::required("id", out.id), ron::field("version", out.version)});
}

Result<void> read(ron::Parser& p, RadioDivision& out) {
  return ron::read_record(p, "RadioDivision",
                          {ron::required("x", out.x), ron::required("z", out.z),
                           ron::required("division", out.division)});
}

Result<void> read(ron::Parser& p, Manifest& out) {
  // Declared order: the unknown-key error lists the keys in this order, and the required keys
  // are checked in it.
  return ron::read_record(p, "Manifest",
                          {
                              ron::required("id", out.id),
                              ron::required("name", out.name),
                              ron::required("version", out.version),
                              ron::required("api_version", out.api_version),
                              ron::field("description", out.description),
                              ron::field("authors", out.authors),
                              ron::field("dependencies", out.dependencies),
                              ron::field("conflicts", out.conflicts),
                              ron::field("scripts", out.scripts),
                              ron::field("world_portals", out.world_portals),
                              ron::field("normal_y", out.normal_y),
                              ron::field("left_hand_drive", out.left_hand_drive),
                              ron::field("radio_divisions", out.radio_divisions),
                              ron::field("warm_images", out.warm_images),
                          });
}

// The read only stores the id: install_mod tests it with is_valid_mod_id before joining it to a
// path.
Result<Manifest> parse_manifest(std::string_view text) { return ron::parse<Manifest>(text); }

}  // namespace brenvik::mods
