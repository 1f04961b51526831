#pragma once
// A made-up GTA V car as a car pack holds it: a body shell with paint and trim, a slanted
// windscreen with two wiper blades lying on it, a door, head and tail lights, a number plate and
// a badge, four wheels (tyre and rim) on the front and rear physics children, seat and exhaust
// bones, and a texture dictionary with BC1, BC5 and BC7 textures. GTA V axes: x to the car's
// right, y forward, z up, metres; the tyres touch z = 0.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brenvik/testkit/bytes.hpp"
#include "brenvik/testkit/gta5/fragment_builder.hpp"

namespace brenvik::testkit::gta5 {

struct TestGtaCarSpec {
  float half_width = 0.9f;
  float half_length = 2.2f;
  int body_grid = 8;               // quads per side of each face of the body shell
  bool wheels = true;              // the physics children with the wheel drawables
  bool stray_triangles = true;     // two triangles 60 m below the car, to be dropped
  bool own_textures = false;       // the texture dictionary inside the drawable instead of a .ytd
  // A further body geometry of one triangle's three vertices indexed this many times over: by
  // zeros (a triangle of no area each time), or by 0, 1, 2 (one triangle repeated). Index data
  // that compresses a thousandfold.
  std::uint32_t degenerate_triangles = 0;
  std::uint32_t repeated_triangles = 0;
};

// Jenkins one-at-a-time hash, as GTA V names shaders, parameters and textures.
std::uint32_t gta_hash(std::string_view text);

FragmentSpec test_gta_car(const TestGtaCarSpec& spec = {});
DictionarySpec test_gta_car_textures();

// Writes "<model>.yft" and, unless the textures are the drawable's own, "<model>.ytd".
void write_test_gta_car(const std::filesystem::path& folder, std::string_view model, const TestGtaCarSpec& spec = {});

}  // namespace brenvik::testkit::gta5
