// The placed models of a section as the loader reads them, and the stage-one boxes of the
// collidable ones measured from their collision meshes.

#include <cmath>
#include <limits>
#include <unordered_map>

#include "brenvik/core/num.hpp"
#include "brenvik/sim/stream/loaded_tile.hpp"

namespace brenvik::sim {
namespace {

// An empty pivot returns the default box with present not set here; callers test that flag before
// they use the columns.
CollisionBox box_of(const std::optional<assets::Mat4>& pivot) {
  CollisionBox box;
  if (!pivot) return box;
  box.present = 1;
  box.columns = *pivot;
  return box;
}

// The section's placement groups by id, the first of an id.
using PropsById = std::unordered_map<std::uint32_t, const assets::TileProp*>;

// The map points into section.props, so it must not outlive the section or any change to that
// vector. try_emplace ignores a repeated id, which is what keeps the first one.
PropsById props_by_id(const assets::TilePart& section) {
  PropsById out;
  for (const auto& prop : section.props) out.try_emplace(prop.id, &prop);
  return out;
}

// The model whose flag word the placed model carries: the instance's model, or the first model
// of the geometry placement's chosen part.
const assets::TileModel* placed_model_model(const assets::WorldTile& tile, const assets::TilePart& section,
                                            const PropsById& props, const assets::PlacedModel& placed) {
  // An instance names its model directly by key into tile.models. An index past the end, an
  // instance without a key or a key with no model gives nullptr, and the caller then leaves
  // model_flags as it was.
  if (placed.source.kind == assets::PlacementSource::Kind::instance) {
    if (placed.source.index >= section.instances.size()) return nullptr;
    const auto& key = section.instances[placed.source.index].model;
    if (!key) return nullptr;
    const auto it = tile.models.find(*key);
    return it == tile.models.end() ? nullptr : &it->second;
  }
  // Any other source goes from proxy to prop to the chosen instance set, and the first instance of
  // that set names the model. That model is looked up in the prop's own models, not in
  // tile.models.
  if (placed.source.index >= section.proxies.size()) return nullptr;
  const assets::TileProxy& proxy = section.proxies[placed.source.index];
  const auto found = props.find(proxy.prop);
  if (found == props.end()) return nullptr;
  const assets::TileProp* prop = found->second;
  const assets::PropInstanceSet* set = assets::choose_instance_set(*prop, proxy.set);
  if (!set || set->instances.empty()) return nullptr;
  const auto it = prop->models.find(set->instances.front().model);
  return it == prop->models.end() ? nullptr : &it->second;
}

}  // namespace

// Kinds 4 and 5 are out whatever the other fields say, and bit 0 of model_flags is required. After
// that a non-zero flag_byte is enough, or kind 2 with a signed_byte other than -1. For example
// kind 2, flags 1, flag_byte 0 and signed_byte 3 collides, while the same model with signed_byte
// -1 does not.
bool is_collidable(const SimPlacedModel& m) {
  return m.kind_byte != 4 && m.kind_byte != 5 && (m.model_flags & 1u) &&
         (m.flag_byte != 0 || (m.kind_byte == 2 && m.signed_byte != -1));
}

std::vector<SimPlacedModel> place_section_models(const assets::WorldTile& tile, const assets::TilePart& section) {
  std::vector<SimPlacedModel> out;
  const PropsById props = props_by_id(section);
  for (const assets::PlacedModel& placed : assets::place_instance_models(tile, section)) {
    SimPlacedModel m;
    m.first_box = box_of(placed.pivot_a);
    m.second_box = box_of(placed.pivot_b);
    // These numbers must match the kinds that place_tile_instances passes to widen, since kind and
    // index together tie a mesh to its placed model.
    m.source_kind = placed.source.kind == assets::PlacementSource::Kind::instance ? 0 : 1;
    m.source_index = placed.source.index;
    m.transform = placed.transform;
    if (const assets::TileModel* model = placed_model_model(tile, section, props, placed)) m.model_flags = model->flags;
    if (placed.detail) {
      m.model_value = placed.detail->value;
      m.anchor_offsets = placed.detail->anchor_offsets();
      m.signed_byte = placed.detail->signed_byte();
      m.flag_byte = placed.detail->flag_byte();
      m.kind_byte = placed.detail->kind_byte();
    }
    m.model_id = placed.id;
    // Holds 1 for an enabled placement and 0 for a disabled one, so read it as an on flag.
    m.not_listed = placed.enabled ? 1 : 0;
    out.push_back(m);
  }
  return out;
}

// Keys of the result are positions in models plus one, so models[0] has key 1. A collidable model
// for which no mesh with positions turns up has no entry at all.
std::map<std::uint32_t, std::array<float, 6>> place_tile_instances(const assets::WorldTile& tile,
                                                                    const assets::TilePart& section,
                                                                    std::span<const SimPlacedModel> models) {
  // If two collidable models share a kind and index, the later one takes the key and receives the
  // box.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> by_source;
  for (std::size_t i = 0; i < models.size(); ++i)
    if (is_collidable(models[i]))
      by_source[{models[i].source_kind, models[i].source_index}] = static_cast<std::uint32_t>(i + 1);
  std::map<std::uint32_t, std::array<float, 6>> boxes;
  if (by_source.empty()) return boxes;
  auto widen = [&](const std::vector<assets::PlacedMesh>& meshes, std::uint32_t kind) {
    for (const assets::PlacedMesh& mesh : meshes) {
      // Skipped before the entry is made, or a mesh without positions could leave a box of
      // infinities behind.
      if (mesh.sub_model.positions.empty()) continue;
      const auto it = by_source.find({kind, mesh.source});
      if (it == by_source.end()) continue;
      const float inf = std::numeric_limits<float>::infinity();
      // Three minima, then three maxima. They start inverted so that the first position sets both
      // ends; further meshes of the same model find the entry and widen it.
      auto [entry, fresh] = boxes.try_emplace(it->second, std::array<float, 6>{inf, inf, inf, -inf, -inf, -inf});
      auto& b = entry->second;
      for (const auto& p : mesh.sub_model.positions)
        for (int a = 0; a < 3; ++a) {
          // Mesh positions are centimetres and the box is metres: an x of 250 counts as 2.5.
          b[a] = core::fmin(b[a], p[a] * 0.01f);
          b[3 + a] = core::fmax(b[3 + a], p[a] * 0.01f);
        }
    }
  };
  widen(assets::place_instance_collision(tile, section), 0);
  widen(assets::place_tile_geometry(section), 1);
  return boxes;
}

}  // namespace brenvik::sim
