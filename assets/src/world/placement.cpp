/*
 * Turns the instances and proxies of a tile part into placed meshes and placed models, and can
 * shift a whole tile to another origin. An instance names a model in the tile directly; a proxy
 * names a prop, from which an instance set is chosen and then the models of that set. Mesh
 * placement uses an instance's scale, while model placement uses its head values as the axis
 * factors. Entries whose model cannot be found give no mesh, and each result keeps the index of
 * its source in the part.
 */
#include "brenvik/assets/world/placement.hpp"

#include <algorithm>
#include <bit>

namespace brenvik::assets {
namespace {

// The translation is not scaled, and the fourth component of each axis is scaled along with the
// other three.
Mat4 columns(const Vec4& x, float sx, const Vec4& y, float sy, const Vec4& z, float sz, const Vec4& t) {
  Mat4 m;
  for (int i = 0; i < 4; ++i) {
    m[i] = x[i] * sx;
    m[4 + i] = y[i] * sy;
    m[8 + i] = z[i] * sz;
    m[12 + i] = t[i];
  }
  return m;
}

Vec4 column(const Mat4& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2], m[4 * c + 3]}; }

// Returns a pointer into the tile's model map, so it must not outlive a change to that map. Null
// covers both an instance without a model and an unknown key.
const TileModel* instance_model(const WorldTile& tile, const TileInstance& instance) {
  if (!instance.model || tile.models.empty()) return nullptr;
  const auto it = tile.models.find(*instance.model);
  return it == tile.models.end() ? nullptr : &it->second;
}

const TileModel* prop_model(const TileProp& prop, std::uint32_t key) {
  const auto it = prop.models.find(key);
  return it == prop.models.end() ? nullptr : &it->second;
}

// Searches in order, so the first prop wins if two share an id.
const TileProp* proxy_prop(const TilePart& part, const TileProxy& proxy) {
  for (const auto& prop : part.props)
    if (prop.id == proxy.prop) return &prop;
  return nullptr;
}

// Emits one mesh per sub-model. The source is an index into either the instances or the proxies,
// depending on the caller, and only the low byte of the flags is kept.
void append_meshes(const TileModel& model, const Mat4& t, bool flip, std::uint64_t source, std::uint32_t end_value,
                   std::uint16_t flags, std::vector<PlacedMesh>& out) {
  for (const auto& sub : model.sub_models) {
    out.push_back(PlacedMesh{place_sub_model(sub, column(t, 0), column(t, 1), column(t, 2), column(t, 3), flip), source,
                             model.offset, end_value, Vec3{t[12], t[13], t[14]},
                             static_cast<std::uint8_t>(flags & 0xFF)});
  }
}

// The pivots of an attachment: transform x the inverse of its matrix, under two rules.
struct Pivots {
  // Both pivots hold the same product when present; they differ only in the condition that lets
  // them be set.
  std::optional<Mat4> a, b;
  std::optional<AuxDetail> detail;
};

// Pivot a needs both bits of 0x24000 clear in the attachment word, pivot b needs the auxiliary
// detail, and both need an inverse. The transform must be final before this is called.
Pivots attachment_pivots(const TileModel& model, const Mat4& transform, const std::optional<Mat4>& inverse) {
  Pivots p;
  if (!model.attachment) return p;
  if ((model.attachment->word & 0x24000) == 0 && inverse) p.a = mat_mul(transform, *inverse);
  if (model.attachment->aux) p.detail = model.attachment->aux->detail;
  if (p.detail && inverse) p.b = mat_mul(transform, *inverse);
  return p;
}

// Two mirrors cancel, so the result flips only when exactly one of the proxy and the instance
// mirrors.
bool proxy_flips(const TileProxy& proxy, const TileInstance& instance) {
  return (determinant(proxy.transform) < 0.0f) != scale_flips(instance.scale);
}

}  // namespace

Mat4 collision_transform(const TileInstance& i) {
  return columns(i.axis_x, i.scale[0], i.axis_y, i.scale[1], i.axis_z, i.scale[2], i.translation);
}

Mat4 model_transform(const TileInstance& i) {
  return columns(i.axis_x, i.head[0], i.axis_y, i.head[1], i.axis_z, i.head[2], i.translation);
}

// An odd number of negative factors mirrors: (-1, 1, 1) does and (-1, -1, 1) does not. The sign
// bit is tested, so -0.0 counts as negative.
bool scale_flips(const Vec3& scale) {
  int negative = 0;
  for (float s : scale) negative += std::signbit(s) ? 1 : 0;
  return negative % 2 == 1;
}

// Prefers an exact value. Otherwise it starts from the last set and moves to sets lying strictly
// between the value and the current choice, which finds the nearest one on the last set's side.
// Sets 1, 4, 9 with value 2 give 4 rather than the closer 1, because 9 lies above. The order of
// the sets therefore matters.
const PropInstanceSet* choose_instance_set(const TileProp& prop, std::uint32_t value) {
  for (const auto& set : prop.sets)
    if (set.value == value) return &set;
  if (prop.sets.empty()) return nullptr;
  const PropInstanceSet* chosen = &prop.sets.back();
  for (auto it = prop.sets.rbegin(); it != prop.sets.rend(); ++it) {
    const std::uint32_t lo = std::min(value, chosen->value), hi = std::max(value, chosen->value);
    if (it->value > lo && it->value < hi) chosen = &*it;
  }
  return chosen;
}

std::vector<PlacedMesh> place_instance_collision(const WorldTile& tile, const TilePart& part) {
  std::vector<PlacedMesh> out;
  for (std::size_t i = 0; i < part.instances.size(); ++i) {
    const TileInstance& instance = part.instances[i];
    const TileModel* model = instance_model(tile, instance);
    if (!model) continue;
    append_meshes(*model, collision_transform(instance), scale_flips(instance.scale), i, part.end_value, instance.flags,
                  out);
  }
  return out;
}

// Places the models of each enabled proxy. The instance transform is applied first and the proxy's
// on top, and meshes from one proxy share its index as their source.
std::vector<PlacedMesh> place_tile_geometry(const TilePart& part) {
  std::vector<PlacedMesh> out;
  for (std::size_t j = 0; j < part.proxies.size(); ++j) {
    const TileProxy& proxy = part.proxies[j];
    if (!proxy.enabled) continue;
    const TileProp* prop = proxy_prop(part, proxy);
    const PropInstanceSet* set = prop ? choose_instance_set(*prop, proxy.set) : nullptr;
    if (!set) continue;
    for (const PropInstance& pi : set->instances) {
      const TileModel* model = prop_model(*prop, pi.model);
      if (!model) continue;
      const Mat4 t = mat_mul(proxy.transform, collision_transform(pi.instance));
      append_meshes(*model, t, proxy_flips(proxy, pi.instance), j, part.end_value, pi.instance.flags, out);
    }
  }
  return out;
}

// Describes a proxy by the first instance of its set only. The result is empty when that
// instance's model is missing, even if later ones would resolve.
std::optional<PropModelPlacement> tile_model_lookup(const TileProp& prop, const TileProxy& proxy,
                                                    const PropInstanceSet& set) {
  if (set.instances.empty() || prop.models.empty()) return std::nullopt;
  const PropInstance& first = set.instances.front();
  const TileModel* model = prop_model(prop, first.model);
  if (!model) return std::nullopt;
  PropModelPlacement out;
  out.transform = mat_mul(proxy.transform, model_transform(first.instance));
  if (model->attachment) {
    const auto inverse = model_matrix_inverse(*model);
    const Pivots p = attachment_pivots(*model, out.transform, inverse);
    out.pivot_a = p.a;
    out.pivot_b = p.b;
    out.detail = p.detail;
    // This pivot ignores the attachment word and the detail, but is given only when the set has a
    // single instance.
    if (set.instances.size() == 1 && inverse) out.pivot_c = mat_mul(out.transform, *inverse);
    if (model->attachment->aux) out.tail = model->attachment->aux->tail;
  }
  out.set_value = set.value;
  out.head_point = transform_point(out.transform, {model->head[0], model->head[1], model->head[2]});
  return out;
}

// Lists instances first, then enabled proxies. Instances are filtered by their model, while a
// proxy is listed even when its prop, set or model is not found, just without pivots.
std::vector<PlacedModel> place_instance_models(const WorldTile& tile, const TilePart& part) {
  std::vector<PlacedModel> out;
  for (std::size_t i = 0; i < part.instances.size() && !tile.models.empty(); ++i) {
    const TileInstance& instance = part.instances[i];
    const TileModel* model = instance_model(tile, instance);
    if (!model) continue;
    const auto& attachment = model->attachment;
    const bool aux_kind = attachment && attachment->aux && attachment->aux->kind >= 1 && attachment->aux->kind <= 127;
    // An instance qualifies through bit 0 of its model's flags or an auxiliary kind from 1 to 127;
    // kind 0 and kinds with the top bit set do not count.
    if (!(model->flags & 1) && !aux_kind) continue;
    PlacedModel placed;
    placed.transform = model_transform(instance);
    const Pivots p = attachment_pivots(*model, placed.transform, model_matrix_inverse(*model));
    placed.pivot_a = p.a;
    placed.pivot_b = p.b;
    placed.detail = p.detail;
    placed.source = {PlacementSource::Kind::instance, i};
    placed.id = instance.id & 0x7FFFFFFFu;
    // The road block list is searched with the full instance id, not the masked one stored above.
    // A listed instance is still returned, but starts disabled.
    placed.enabled = std::find(part.road_block_instance_ids.begin(), part.road_block_instance_ids.end(), instance.id) ==
                     part.road_block_instance_ids.end();
    out.push_back(std::move(placed));
  }
  for (std::size_t j = 0; j < part.proxies.size(); ++j) {
    const TileProxy& proxy = part.proxies[j];
    if (!proxy.enabled) continue;
    PlacedModel placed;
    // The model keeps the proxy's own transform, whereas the pivots copied below were built from
    // the proxy combined with the set's first instance.
    placed.transform = proxy.transform;
    const TileProp* prop = proxy_prop(part, proxy);
    const PropInstanceSet* set = prop ? choose_instance_set(*prop, proxy.set) : nullptr;
    if (set) {
      if (auto lookup = tile_model_lookup(*prop, proxy, *set)) {
        placed.pivot_a = lookup->pivot_a;
        placed.pivot_b = lookup->pivot_b;
        placed.detail = lookup->detail;
      }
    }
    placed.source = {PlacementSource::Kind::proxy, j};
    placed.id = proxy.word & 0x7FFFFFFFu;
    placed.enabled = true;
    out.push_back(std::move(placed));
  }
  return out;
}

namespace {

void shift(Vec3& p, float dx, float dy, float dz) {
  p[0] += dx;
  p[1] += dy;
  p[2] += dz;
}

// Moves only the vertices; the vector of each face is left alone.
void shift_faces(std::optional<CollisionFaces>& faces, float dx, float dy, float dz) {
  if (faces)
    for (auto& v : faces->vertices) shift(v, dx, dy, dz);
}

}  // namespace

// Adds one offset to the positions held by the tile's parts, in place, so repeated calls add up.
// Models and props stay as they are because they are reached through instance and proxy
// transforms; moving them too would apply the offset twice.
void rebase_tiles(WorldTile& tile, float dx, float dy, float dz) {
  for (TilePart& part : tile.parts) {
    part.bounds[0] += dx;
    part.bounds[1] += dy;
    part.bounds[2] += dz;
    for (auto& instance : part.instances) {
      instance.translation[0] += dx;
      instance.translation[1] += dy;
      instance.translation[2] += dz;
    }
    for (auto& proxy : part.proxies) {
      // Elements 12 to 14 are the translation column, so the rotation and scale of the proxy are
      // kept.
      proxy.transform[12] += dx;
      proxy.transform[13] += dy;
      proxy.transform[14] += dz;
    }
    for (auto& portal : part.portals)
      for (auto& v : portal.vertices) shift(v, dx, dy, dz);
    shift_faces(part.hcoll, dx, dy, dz);
    shift_faces(part.vcoll, dx, dy, dz);
    for (auto& seg : part.line_segs) {
      seg.first += dx;  // points on the ground plane: x and z
      seg.second += dz;
    }
    if (part.lights) {
      for (auto& record : part.lights->records) shift(record.position, dx, dy, dz);
      // The light grid has its own origin on x and z, which must move with the records to stay
      // aligned.
      part.lights->grid_x += dx;
      part.lights->grid_z += dz;
    }
    for (auto& stair : part.stairs)
      for (auto& p : stair.points) shift(p, dx, dy, dz);
    for (auto& rec : part.dyn_sims) {
      shift(rec.origin, dx, dy, dz);
      for (auto& sample : rec.samples) shift(sample.translation, dx, dy, dz);
    }
    if (part.trees)
      for (auto& tree : part.trees->trees) shift(tree.position, dx, dy, dz);
    // Unfilled slots keep their stored coordinates.
    if (part.road_blocks)
      for (auto& slot : *part.road_blocks)
        if (slot.filled) {
          slot.x += dx;
          slot.y += dy;
          slot.z += dz;
        }
  }
}

}  // namespace brenvik::assets
