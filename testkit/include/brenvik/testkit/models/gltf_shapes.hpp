#pragma once
// glTF test files for the imports: a skinned character with a rigid prop on its head and a clip,
// a prop, a car and a bicycle. Each builder returns the writer, so that tests can change the
// document before writing it as .glb or .gltf.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brenvik/testkit/models/gltf_writer.hpp"

namespace brenvik::testkit {

// Adds a triangle mesh (positions, optional normals, uvs) and returns the mesh index.
int gltf_box_mesh(GltfWriter& w, std::string name, std::array<float, 3> half, int material = -1);
// A mesh of one triangle list whose POSITION accessor has no buffer view: `vertices` zeros, which
// glTF allows, so that a file of a few hundred bytes names millions of vertices.
int gltf_zeros_mesh(GltfWriter& w, std::string name, std::uint32_t vertices);
// A triangle of three positions whose NORMAL and TEXCOORD_0 accessors have no buffer view and
// claim `elements` elements each (glTF wants POSITION's count): a file of a few hundred bytes
// whose attribute lists, read whole, hold millions of entries.
int gltf_overlong_attributes_mesh(GltfWriter& w, std::string name, std::uint32_t elements);
// A flat ring in the y-z plane (axle along x) between radii r0 and r1.
int gltf_ring_mesh(GltfWriter& w, std::string name, float r0, float r1, int material = -1);

struct GltfCharacterOptions {
  bool clip = true;
  bool textured = true;
};
// Joints hips > spine > head (node indices 0, 1, 2), a skinned "body" mesh node (3) and a rigid
// "hat" mesh node (4) under head; skin 0 binds hips, spine and head; animation "walk".
GltfWriter gltf_test_character(const GltfCharacterOptions& options = {});

// One rigid "crate" mesh node with the default material.
GltfWriter gltf_test_prop();

struct GltfVehicleOptions {
  bool tyres = true;          // tyre_fl, tyre_fr, tyre_rl, tyre_rr (else only wheel_fl)
  bool lod = true;            // lod1_body and lod2_body
  bool normal_map = true;     // material "chrome" with a normal texture of scale 0.5
  bool mirrored_door = true;  // door_fl with scale (-1, 1, 1)
  // The body material's texture: a checker of two reds, `paint_width` x `paint_height` pixels.
  std::uint32_t paint_width = 8, paint_height = 8;
  bool paint_material = true;  // the body material is named "PaintBody" (else "BodyColour")
};
// Body.001 (paint material "PaintBody", textured), four tyres, tag_hedl at (1.234, 0.5, -2.0),
// part_22, door_fl, lod nodes.
GltfWriter gltf_test_vehicle(const GltfVehicleOptions& options = {});

struct GltfBicycleOptions {
  float wheel_radius = 0.35f;
  bool pedals_under_cranks = true;
  bool wheel_mesh = true;  // a ring mesh on wheel_front
};
// frame > fork > (wheel_front, grip_left, grip_right), frame > wheel_rear, frame > cranks >
// (pedal_left, pedal_right), frame > saddle.
GltfWriter gltf_test_bicycle(const GltfBicycleOptions& options = {});

}  // namespace brenvik::testkit
