#pragma once
// The manifest `mod.ron` of a game mod: its id, name and versions, its relations to other mods
// and the requests it makes of the game. Reading fills in the defaults of the keys a file leaves
// out and checks nothing else; the mod loader checks ids, paths and division numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/core/ron/parser.hpp"
#include "brenvik/core/semver.hpp"

namespace brenvik::mods {

namespace ron = core::ron;
namespace semver = core::semver;
using core::Result;

// The convention that a mod's normal maps follow for their Y (green) channel.
enum class NormalY : std::uint8_t { OpenGl, DirectX };

// A mod that this mod needs, at the versions that will do.
struct Dependency {
  std::string id;
  semver::VersionReq version = semver::VersionReq::any();
  bool operator==(const Dependency&) const = default;
};

// A police radio division point on the ground plane, in world units.
struct RadioDivision {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint8_t division = 0;
  bool operator==(const RadioDivision&) const = default;
};

// The point as the police radio's table holds it, with the coordinates as 32-bit floats.
struct RadioPoint {
  float x = 0;
  float z = 0;
  std::uint8_t division = 0;
  bool operator==(const RadioPoint&) const = default;
};
RadioPoint radio_point(const RadioDivision& division);

struct Manifest {
  std::string id;
  std::string name;
  semver::Version version;
  semver::Version api_version;
  std::optional<std::string> description;
  std::vector<std::string> authors;
  std::vector<Dependency> dependencies;
  std::vector<std::string> conflicts;
  std::vector<std::string> scripts;      // relative to the mod's scripts/ folder
  bool world_portals = true;
  NormalY normal_y = NormalY::OpenGl;
  bool left_hand_drive = false;
  std::vector<RadioDivision> radio_divisions;
  std::vector<std::string> warm_images;  // relative to the mod folder
  bool operator==(const Manifest&) const = default;
};

Result<void> read(ron::Parser& p, NormalY& out);
Result<void> read(ron::Parser& p, Dependency& out);
Result<void> read(ron::Parser& p, RadioDivision& out);
Result<void> read(ron::Parser& p, Manifest& out);

// The whole text of one `mod.ron`, read with the notation's default options (a file may switch
// implicit optional values on in its own header). The error is the reader's, with line and column.
Result<Manifest> parse_manifest(std::string_view text);

}  // namespace brenvik::mods
