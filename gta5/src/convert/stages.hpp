#pragma once
// The stages of convert_car, in the order it runs them, for the converter's own files and tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/gta5/convert/convert_car.hpp"

namespace brenvik::gta5 {

// One triangle corner in car space (GTA V axes: x right, y forward, z up).
struct PartVertex {
  Vec2 uv{};
  std::uint64_t bone = 0;  // the bone that names the part; may lie past the bone list
  Vec3 position{};
  Vec3 normal{};
};

struct PartTriangle {
  std::uint32_t has_material = 0;
  std::uint64_t material = 0;  // position in shader_materials when has_material is 1
  std::array<PartVertex, 3> corners{};
};

using CollectedTriangles = std::vector<std::pair<std::string, PartTriangle>>;
// Part name to its triangles in production order, names in byte order.
using PartMap = std::map<std::string, std::vector<PartTriangle>>;

struct CarExtent {
  float half_width = 0;
  float min_y = 0;
  float max_y = 0;
  float top = 0;
  float ground = 0;
};

// The car's chosen fragment and one shader_materials position per shader of its drawable.
struct LoadedCar {
  Fragment fragment;
  std::vector<std::uint64_t> shader_table;
};

inline constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The triangles one car's models may make: one per byte of its fragment file, and this many more.
// A real car's file holds tens of bytes per triangle; a small file of repeated index data that
// inflates a thousandfold cannot make millions of triangle records.
inline constexpr std::uint64_t kSpareTriangles = 65536;
void set_triangle_budget(CarConverter& converter, std::uint64_t file_bytes);

// Fragment, skeleton, wheel positions, textures and shader materials.
core::Result<LoadedCar> load_car(CarConverter& converter);

// Bone world matrices: the fragment's matrix set when it places anything, else composed from
// the bones' own fields.
std::vector<Mat4> bone_world_matrices(const Fragment& fragment, std::span<const Bone> bones);

// The models' triangles, each with its part name. Triangles of no area are dropped; the others are
// charged to the converter's triangles_left, and the collection fails when they run out (or when
// one geometry has more vertices than the whole budget).
core::Result<CollectedTriangles> collect_part_triangles(CarConverter& converter, std::span<const Model> models,
                                                        std::span<const std::uint64_t> shader_table, const Mat4& base,
                                                        std::optional<std::uint64_t> wheel_bone);

// The first non-empty level of detail: high, else medium, else low.
std::span<const Model> first_models(const Drawable& drawable);

void add_to_part_map(PartMap& parts, CollectedTriangles triangles);

// The four wheels from the physics children's wheel drawables.
core::Result<void> add_wheels(CarConverter& converter, const LoadedCar& car, PartMap& parts);

// Drops triangles far outside the bulk of the car (a note gives their number) and empty parts.
void drop_far_triangles(CarConverter& converter, PartMap& parts);

// A wheel with a rim part but no tyre part has its rim taken as its tyre.
void tyre_fallback(PartMap& parts);

// Fails with "no tyres found" when no tyre part has a corner.
core::Result<CarExtent> measure_extent(const PartMap& parts);

// The car placed in the model frame: one mesh per part, with the car's materials.
struct Assembly {
  std::vector<std::pair<std::string, PartMesh>> parts;
  std::uint64_t triangles = 0;
  float shift = 0;
  Vec3 base{};
  float front = 0;
  float rear = 0;
  float middle = 0;
};
Assembly assemble_parts(CarConverter& converter, const PartMap& parts, const CarExtent& extent);

// The main and lod1_ mesh nodes within their budgets; returns both triangle counts.
std::pair<std::uint64_t, std::uint64_t> build_lod_nodes(CarConverter& converter, const Assembly& assembly);

// Mirrors u within each connected piece of the primitive, so lettering reads the right way.
void mirror_piece_uvs(MeshPrimitive& primitive);

// Fails with the import's message when the main level lacks one of the four tyres.
core::Result<void> check_four_tyres(const std::vector<CarNode>& nodes);

// The mip level a texture is taken from: the first whose larger side fits the limit, else the last.
unsigned texture_mip_level(const GtaTexture& texture, std::uint64_t limit);

// GTA V normal-map texels as glTF wants them: green flipped, blue rebuilt from red and green.
void rebuild_normal_map(core::Bytes& rgba);

// The seat, exhaust, engine, size and light markers after the mesh nodes.
void append_markers(CarConverter& converter, const Assembly& assembly, const CarExtent& extent);

}  // namespace brenvik::gta5
