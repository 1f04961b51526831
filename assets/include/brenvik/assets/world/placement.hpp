#pragma once
// Placement of a parsed tile run into world space: the sub-models of placed models as meshes for
// collision, one transform per placed model with the pivots derived from its attachment matrix,
// and the rebasing of every stored position by one offset.

#include <cstdint>
#include <optional>
#include <vector>

#include "brenvik/assets/world/tile.hpp"

namespace brenvik::assets {

struct PlacedMesh {
  TileSubModel sub_model;  // placed
  std::uint64_t source = 0;  // index of the placing instance (or proxy) in its run list
  std::uint64_t model_offset = 0;
  std::uint32_t end_value = 0;
  Vec3 position{};  // column 3 of the placement transform
  std::uint8_t flags = 0;  // low byte of the placing instance's flags
};

struct PlacementSource {
  enum class Kind : std::uint8_t { instance, proxy };
  Kind kind = Kind::instance;
  std::uint64_t index = 0;  // into the run's instances or proxies
  bool operator==(const PlacementSource&) const = default;
};

struct PlacedModel {
  std::optional<Mat4> pivot_a;
  std::optional<Mat4> pivot_b;
  PlacementSource source;
  Mat4 transform{};
  std::optional<AuxDetail> detail;
  std::uint32_t id = 0;  // bit 31 cleared
  bool enabled = true;
};

struct PropModelPlacement {
  std::optional<Mat4> pivot_a;
  std::optional<Mat4> pivot_b;
  std::optional<Mat4> pivot_c;
  Mat4 transform{};
  std::optional<AuxDetail> detail;
  std::uint32_t set_value = 0;
  Vec3 head_point{};
  std::optional<AuxTail> tail;
};

// 4 x 4 helpers over column-major matrices (a point maps to c0 x + c1 y + c2 z + c3).
Mat4 mat_mul(const Mat4& a, const Mat4& b);
float determinant(const Mat4& m);
Vec3 transform_point(const Mat4& m, const Vec3& p);
Mat4 collision_transform(const TileInstance& instance);
Mat4 model_transform(const TileInstance& instance);
// Set when an odd number of the scale's components have their sign bit set.
bool scale_flips(const Vec3& scale);

std::vector<PlacedMesh> place_instance_collision(const WorldTile& tile, const TilePart& part);
std::vector<PlacedMesh> place_tile_geometry(const TilePart& part);
std::vector<PlacedModel> place_instance_models(const WorldTile& tile, const TilePart& part);
std::optional<PropModelPlacement> tile_model_lookup(const TileProp& prop, const TileProxy& proxy,
                                                    const PropInstanceSet& set);
std::optional<Mat4> model_matrix_inverse(const TileModel& model);

// The first set whose value is the proxy's; else, starting from the last set and walking back,
// a set replaces the choice when its value lies strictly between the proxy's and the choice's.
const PropInstanceSet* choose_instance_set(const TileProp& prop, std::uint32_t set_value);

void rebase_tiles(WorldTile& tile, float dx, float dy, float dz);

}  // namespace brenvik::assets
