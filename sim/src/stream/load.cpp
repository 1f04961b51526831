// Stage two of a section's load: the loaded section with its collision, placed objects, object
// bodies, compound objects, recordings, lights, coded lines and road blocks.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "brenvik/sim/collision/line_codes.hpp"
#include "brenvik/sim/stream/loaded_tile.hpp"

namespace brenvik::sim {
namespace {

// Section data is in centimetres and the simulation works in metres.
constexpr float cm_to_m = 0.01f;

// A box's four columns with x, y and z in metres, w unchanged.
Mat4 box_in_metres(const Mat4& cm) {
  // Copying first keeps the fourth row as it was. Element 4 * c + r is row r of column c, so the
  // translation sits at 12 to 14.
  Mat4 m = cm;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) m[4 * c + r] = cm[4 * c + r] * cm_to_m;
  return m;
}

// The unscaled rotation and translation of a placed model's source.
Mat4 source_transform(const assets::TilePart& section, const SimPlacedModel& m) {
  Mat4 t{};
  if (m.source_kind == 0 && m.source_index < section.instances.size()) {
    const auto& i = section.instances[m.source_index];
    for (int r = 0; r < 4; ++r) {
      t[r] = i.axis_x[r];
      t[4 + r] = i.axis_y[r];
      t[8 + r] = i.axis_z[r];
      t[12 + r] = i.translation[r];
    }
  } else if (m.source_kind == 1 && m.source_index < section.proxies.size()) {
    t = section.proxies[m.source_index].transform;
  }
  return t;
}

// The placed position is the model's zero-based index in the section's list. The model must come
// with its lengths still in centimetres, because the conversion happens here.
ObjectBody make_object_body(const SimPlacedModel& m, std::uint32_t placed_position) {
  ObjectBody body;
  body.box_present = m.second_box.present;
  body.box = box_in_metres(m.second_box.columns);
  body.placed_position = placed_position;
  body.position = {m.transform[12] * cm_to_m, m.transform[13] * cm_to_m, m.transform[14] * cm_to_m};
  body.value = m.model_value * cm_to_m;
  body.signed_byte = m.signed_byte;
  body.flag_byte = m.flag_byte;
  body.kind_byte = m.kind_byte;
  return body;
}

// The section's placement groups by id (the first of an id), each with its parts sorted by id.
struct GroupIndex {
  // These pointers lead into the section given to the constructor, so it must outlive the index
  // and its lists must not change.
  struct Group {
    const assets::TileProp* prop = nullptr;
    std::vector<const assets::PropInstanceSet*> by_id;  // ascending part id, file order on ties
  };
  std::unordered_map<std::uint32_t, Group> groups;

  explicit GroupIndex(const assets::TilePart& section) {
    for (const auto& prop : section.props) {
      auto [it, fresh] = groups.try_emplace(prop.id);
      // A later prop with an id already seen is skipped whole; its sets are not merged into the
      // first one.
      if (!fresh) continue;
      it->second.prop = &prop;
      for (const auto& set : prop.sets) it->second.by_id.push_back(&set);
      // nearest_part_id searches this list by halves and needs it ascending.
      std::stable_sort(it->second.by_id.begin(), it->second.by_id.end(),
                       [](auto* a, auto* b) { return a->value < b->value; });
    }
  }
  const Group* find(std::uint32_t id) const {
    const auto it = groups.find(id);
    return it == groups.end() ? nullptr : &it->second;
  }
};

// The group of a geometry placement when it has at least two parts.
const GroupIndex::Group* compound_group(const assets::TilePart& section, const GroupIndex& index,
                                        const SimPlacedModel& m) {
  // A result other than null also promises that m.source_index is a valid proxy index, which the
  // callers use without checking again.
  if (m.source_kind != 1 || m.source_index >= section.proxies.size()) return nullptr;
  const GroupIndex::Group* group = index.find(section.proxies[m.source_index].prop);
  return group && group->by_id.size() >= 2 ? group : nullptr;
}

// The group's parts root first (the placement's own part id, or the nearest one), then by
// ascending part id.
std::vector<const assets::PropInstanceSet*> ordered_parts(const GroupIndex::Group& group, std::uint32_t own_part) {
  const assets::PropInstanceSet* root = assets::choose_instance_set(*group.prop, own_part);
  std::vector<const assets::PropInstanceSet*> out{root};
  for (const auto* set : group.by_id)
    if (set != root) out.push_back(set);
  return out;
}

// The id of the group's part with id `id`, else of the part nearest to it (the lower on a tie).
std::uint32_t nearest_part_id(const GroupIndex::Group& group, std::uint32_t id) {
  // The group must have at least one part. With parts 2, 5 and 9, id 6 gives 5, id 7 is two away
  // from both 5 and 9 and gives 5, id 1 gives 2 and id 12 gives 9.
  const auto& parts = group.by_id;
  const auto it = std::lower_bound(parts.begin(), parts.end(), id, [](auto* s, std::uint32_t v) { return s->value < v; });
  if (it != parts.end() && (*it)->value == id) return id;
  if (it == parts.begin()) return (*it)->value;
  if (it == parts.end()) return parts.back()->value;
  const std::uint32_t above = (*it)->value, below = (*(it - 1))->value;
  return above - id < id - below ? above : below;
}

using PartNumbers = std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint32_t>;

// The placed models own the numbers 1 to n, and the extra parts of compound objects continue from
// n + 1 in model order. With 10 models and one group of three parts, the root keeps its model's
// number and the other two get 11 and 12.
PartNumbers number_compound_parts(const assets::TilePart& section, const GroupIndex& index,
                                  std::span<const SimPlacedModel> models) {
  PartNumbers numbers;
  auto next = static_cast<std::uint32_t>(models.size() + 1);
  for (const SimPlacedModel& m : models) {
    const GroupIndex::Group* group = compound_group(section, index, m);
    if (!group) continue;
    const auto parts = ordered_parts(*group, section.proxies[m.source_index].set);
    // Starts at 1 because part 0 is the root, which goes by the number of its placed model.
    for (std::size_t k = 1; k < parts.size(); ++k) numbers[{m.source_index, parts[k]->value}] = next++;
  }
  return numbers;
}

CompoundPart make_part(const GroupIndex::Group& group, const assets::TileProxy& proxy,
                       const assets::PropInstanceSet& set, std::uint32_t part_number, std::uint32_t placed_position) {
  const assets::TileProp& prop = *group.prop;
  CompoundPart part;
  part.part_id = set.value;
  // Moves on only when the next id follows directly. With parts 4 and 5, part 4 leads to 5 and
  // part 5 to itself. With parts 2 and 5 the search for 3 finds 2 nearer, so part 2 also leads to
  // itself.
  part.next_part_id = nearest_part_id(group, set.value + 1);
  part.part_number = part_number;
  const auto lookup = assets::tile_model_lookup(prop, proxy, set);
  if (!lookup) return part;  // kind byte 2: the part's model is not in the library
  // The first box keeps the units of the source, while the second one below is converted to
  // metres.
  if (lookup->pivot_a) {
    part.first_box.present = 1;
    part.first_box.columns = *lookup->pivot_a;
  }
  if (lookup->pivot_b) {
    part.second_present = 1;
    part.second_box = box_in_metres(*lookup->pivot_b);
  }
  part.trailing_position = {lookup->head_point[0] * cm_to_m, lookup->head_point[1] * cm_to_m,
                            lookup->head_point[2] * cm_to_m};
  part.kind_byte = lookup->detail ? lookup->detail->kind_byte() : 0;
  // The 16 low bits go in with the low byte first: 0x1234 is stored as 0x34, 0x12.
  if (lookup->tail)
    part.raw = {static_cast<std::uint8_t>(lookup->tail->bits & 0xFF), static_cast<std::uint8_t>(lookup->tail->bits >> 8),
                lookup->tail->byte16, lookup->tail->byte17, lookup->tail->byte18, lookup->tail->byte19};
  // The first instance decides the model for the whole part, so the set must have at least one.
  const auto model = prop.models.find(set.instances.front().model);
  if (model != prop.models.end() && (model->second.flags & 1u)) {
    SimPlacedModel record;
    record.second_box.present = part.second_present;
    // Takes the box in centimetres from the lookup, not part.second_box, which is already in
    // metres and would be scaled twice.
    if (lookup->pivot_b) record.second_box.columns = *lookup->pivot_b;
    record.transform = lookup->transform;
    if (lookup->detail) {
      record.model_value = lookup->detail->value;
      record.signed_byte = lookup->detail->signed_byte();
      record.flag_byte = lookup->detail->flag_byte();
      record.kind_byte = lookup->detail->kind_byte();
    }
    part.object_body = make_object_body(record, placed_position);
  }
  return part;
}

bool is_compound_object(const assets::TilePart& section, const GroupIndex& index, const SimPlacedModel& m,
                        const std::set<std::uint32_t>& entities) {
  // A model named by a recording counts even without a group of parts; its compound object then
  // has an empty part list.
  if (entities.count(m.model_id)) return true;
  return compound_group(section, index, m) != nullptr;
}

Vec3 normalised_or(Vec3 v, Vec3 fallback) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector gives an infinite inverse, a length that overflows gives 0, and a NaN fails the
  // comparison, so all three end in the fallback.
  const float inv = 1.0f / len;
  if (!(inv > 0) || !std::isfinite(inv)) return fallback;
  return {v.x * inv, v.y * inv, v.z * inv};
}

}  // namespace

std::optional<BodyBox> object_body_box(const SimPlacedModel& m, const std::optional<std::array<float, 6>>& box) {
  // Bit 0 of the flags marks a model that has an object body; load_tile_collision tests the same
  // bit when it fills object_bodies.
  if (!(m.model_flags & 1u)) return std::nullopt;
  BodyBox body;
  // The model's own second box wins over the box passed in, which serves only when that one is
  // absent.
  if (m.second_box.present & 1) {
    const auto& c = m.second_box.columns;
    for (int k = 0; k < 8; ++k) {
      // The bits of k pick the side on x, y and z: k = 5 gives (0.5, -0.5, 0.5). The box columns
      // are whole edges measured from the centre, hence the halves.
      const float s[3] = {(k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f};
      float p[3];
      for (int r = 0; r < 3; ++r) p[r] = (c[12 + r] + s[0] * c[r] + s[1] * c[4 + r] + s[2] * c[8 + r]) * cm_to_m;
      body.corners[k] = {p[0], p[1], p[2]};
    }
  } else if (box) {
    // This box is min x, y, z and then max x, y, z, and it is used unscaled. Here k = 5 picks
    // b[3], b[1], b[5], the same corner order as above.
    const auto& b = *box;
    for (int k = 0; k < 8; ++k)
      body.corners[k] = {(k & 1) ? b[3] : b[0], (k & 2) ? b[4] : b[1], (k & 4) ? b[5] : b[2]};
  } else {
    return std::nullopt;
  }
  const Mat4& t = m.transform;
  body.origin = {t[12] * cm_to_m, t[13] * cm_to_m, t[14] * cm_to_m};
  float a[3];
  // The offsets run along the model's own axes, so the anchor turns with it. An offset of 100 on
  // the first axis of an unrotated model at x = 200 gives x = 3 m.
  for (int r = 0; r < 3; ++r)
    a[r] = (m.anchor_offsets[0] * t[r] + m.anchor_offsets[1] * t[4 + r] + m.anchor_offsets[2] * t[8 + r] + t[12 + r]) *
           cm_to_m;
  body.anchor = {a[0], a[1], a[2]};
  body.signed_byte = m.signed_byte;
  body.flag_byte = m.flag_byte;
  body.kind_byte = m.kind_byte;
  return body;
}

std::vector<CodedLine> coded_line_segments(const assets::TilePart& section) {
  std::vector<CodedLine> out;
  const auto& points = section.line_segs;
  // Writing i + 1 < size keeps an empty list out of the loop, where size - 1 would wrap around to
  // a huge number.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // The list holds many lines end to end; a cut at a point means that no segment runs from it to
    // the next.
    if (line_cut_at(points[i].code())) continue;
    // A segment takes its code from the point where it ends, while the cut is read from the point
    // where it starts.
    const auto code = whole_line_code(points[i + 1].code(), false);
    if (!code || !is_coded_line(*code)) continue;
    out.push_back({points[i].first * cm_to_m, points[i].second * cm_to_m, points[i + 1].first * cm_to_m,
                   points[i + 1].second * cm_to_m});
  }
  return out;
}

// An entity in several recordings appears once.
std::set<std::uint32_t> recording_entity_ids(const assets::TilePart& section) {
  std::set<std::uint32_t> ids;
  for (const auto& recording : section.dyn_sims) ids.insert(recording.entity_ids.begin(), recording.entity_ids.end());
  return ids;
}

SectionLights build_tile_lights(std::uint32_t section_number, const assets::TileLights& chunk) {
  SectionLights out;
  for (const assets::LightRecord& r : chunk.records) {
    // The limit is compared before scaling, so a light of 1 cm or less is dropped. Written as a
    // negation, the test drops a NaN radius as well.
    if (!(r.radius > 1.0f)) continue;
    PointLight light;
    // Zero marks a light that shines all round; it keeps the default direction and cone.
    if (r.spot != 0.0f) {
      light.has_direction = 1;
      light.direction = normalised_or({r.direction[0], r.direction[1], r.direction[2]}, {0, -1, 0});
      light.cone = r.spot;
    }
    light.position = {r.position[0] * cm_to_m, r.position[1] * cm_to_m, r.position[2] * cm_to_m};
    light.radius = r.radius * cm_to_m;
    light.params = r.params;
    out.lights.push_back(light);
  }
  // With either side zero the cell list stays empty, though the origin and sizes below are still
  // filled in.
  if (chunk.grid_width != 0 && chunk.grid_height != 0) out.grid_cells = chunk.cells;
  out.grid_x = chunk.grid_x * cm_to_m;
  out.grid_z = chunk.grid_z * cm_to_m;
  out.grid_width = chunk.grid_width;
  out.grid_height = chunk.grid_height;
  out.section_number = section_number;
  // The letters do not match across the two structures: colour_a is read from head_c, and head_a
  // holds the sun vector.
  out.colour_a = {chunk.head_c[0], chunk.head_c[1], chunk.head_c[2]};
  out.colour_b = {chunk.head_b[0], chunk.head_b[1], chunk.head_b[2]};
  out.colour_a_scaled = {out.colour_a.x * 1.75f, out.colour_a.y * 1.75f, out.colour_a.z * 1.75f};
  // Comes to 1.736328125, slightly less than the factor for colour_a.
  constexpr float b_scale = 1.75f * 0.9921875f;
  out.colour_b_scaled = {out.colour_b.x * b_scale, out.colour_b.y * b_scale, out.colour_b.z * b_scale};
  const Vec3 sun = normalised_or({chunk.head_a[0], chunk.head_a[1], chunk.head_a[2]}, {0, -1, 0});
  // Stored reversed from the record. A zero vector falls back to straight down above and so ends
  // up pointing straight up.
  out.sun_direction = {-sun.x, -sun.y, -sun.z};
  return out;
}

// The order of the models carries meaning throughout: placed positions are indices into it, and
// stage_one is keyed by index plus one. Apart from a section over its part budget, missing data
// leaves empty or default entries and is not an error.
core::Result<LoadedTile> load_tile_collision(const assets::TilePart& section, std::span<const SimPlacedModel> models,
                                             const std::map<std::uint32_t, std::array<float, 6>>& stage_one) {
  const GroupIndex groups(section);
  // Placements may share a group, so the parts can far outnumber the records: 100 placements of a
  // group of 50 parts need 5000. Counting them first refuses such a section before its parts are
  // built.
  std::size_t part_records = 0, parts_needed = 0;
  for (const auto& prop : section.props) part_records += prop.sets.size();
  for (const SimPlacedModel& m : models)
    if (const GroupIndex::Group* group = compound_group(section, groups, m)) parts_needed += group->by_id.size();
  const std::size_t budget =
      min_compound_part_budget + compound_parts_per_record * (section.proxies.size() + part_records);
  if (parts_needed > budget)
    return core::fail("section {}: its geometry placements need {} compound parts, more than the {} its records allow",
                      section.end_value, parts_needed, budget);
  LoadedTile tile;
  std::vector<CollisionBox> boxes;
  boxes.reserve(models.size());
  // One box per model, in model order, including models whose box is not present.
  for (const SimPlacedModel& m : models) boxes.push_back(m.first_box);
  tile.collision = build_tile_collision(section, boxes);

  // One object per placed model and one body per model flagged for it, each list sized once.
  tile.placed_objects.reserve(models.size());
  tile.object_bodies.reserve(static_cast<std::size_t>(
      std::count_if(models.begin(), models.end(), [](const SimPlacedModel& m) { return (m.model_flags & 1u) != 0; })));
  for (std::size_t i = 0; i < models.size(); ++i) {
    const SimPlacedModel& m = models[i];
    PlacedObject object;
    object.first_box = m.first_box;
    if (is_collidable(m)) {
      // A model without an entry passes no box, and object_body_box then relies on the model's own
      // second box.
      const auto it = stage_one.find(static_cast<std::uint32_t>(i + 1));
      object.body_box = object_body_box(m, it == stage_one.end() ? std::nullopt : std::optional(it->second));
    }
    object.transform = source_transform(section, m);
    object.model_id = m.model_id;
    object.not_listed = m.not_listed;
    tile.placed_objects.push_back(object);
    // This list has gaps compared with the models, so each body carries its model's index.
    if (m.model_flags & 1u) tile.object_bodies.push_back(make_object_body(m, static_cast<std::uint32_t>(i)));
  }

  const std::set<std::uint32_t> entities = recording_entity_ids(section);
  // Numbering needs a walk over all models of its own, so it is finished before the compound
  // objects are built.
  const PartNumbers numbers = number_compound_parts(section, groups, models);
  for (std::size_t p = 0; p < models.size(); ++p) {
    const SimPlacedModel& m = models[p];
    if (!is_compound_object(section, groups, m, entities)) continue;
    CompoundObject compound;
    compound.first_box = m.first_box;
    compound.transform = source_transform(section, m);
    compound.placed_position = static_cast<std::int32_t>(p);
    compound.model_id = m.model_id;
    compound.recording = entities.count(m.model_id) ? 1 : 0;
    if (const GroupIndex::Group* group = compound_group(section, groups, m)) {
      const assets::TileProxy& proxy = section.proxies[m.source_index];
      const auto parts = ordered_parts(*group, proxy.set);
      for (std::size_t k = 0; k < parts.size(); ++k) {
        // Both walks order the parts by the same rule, so every non-root part has its number.
        std::uint32_t number = static_cast<std::uint32_t>(p + 1);
        if (k > 0) {
          const auto it = numbers.find({m.source_index, parts[k]->value});
          // Zero cannot be mistaken for a part, as the numbers given out start at 1.
          number = it == numbers.end() ? 0 : it->second;
        }
        // Every part gets the position of the placement it came from, not one of its own.
        compound.parts.push_back(make_part(*group, proxy, *parts[k], number, static_cast<std::uint32_t>(p)));
      }
    }
    tile.compound_objects.push_back(std::move(compound));
  }

  std::unordered_map<std::uint32_t, std::uint32_t> first_by_id;  // model id -> first placed position
  for (std::size_t p = 0; p < models.size(); ++p) first_by_id.try_emplace(models[p].model_id, static_cast<std::uint32_t>(p));
  for (const assets::DynSimRecording& recording : section.dyn_sims) {
    RecordingBinding binding;
    for (std::uint32_t id : recording.entity_ids) {
      const auto it = first_by_id.find(id);
      // An unknown id still takes an entry, so the list stays parallel to the recording's
      // entity_ids. The first value tells a real position 0 from a missing model.
      binding.entities.push_back(it == first_by_id.end() ? std::pair<std::uint8_t, std::uint32_t>{0, 0}
                                                         : std::pair<std::uint8_t, std::uint32_t>{1, it->second});
    }
    // The recording is copied, so the tile does not hold on to the section's data.
    binding.recording = std::make_shared<assets::DynSimRecording>(recording);
    tile.recordings.push_back(std::move(binding));
  }
  // A section without lights leaves the tile's lights at their default, and the same goes for road
  // blocks below.
  if (section.lights) tile.lights = build_tile_lights(section.end_value, *section.lights);
  if (section.road_blocks) tile.road_blocks = collect_tile_road_blocks(section.end_value, *section.road_blocks);
  tile.coded_lines = coded_line_segments(section);
  tile.section_number = section.end_value;
  // The fourth value is a length like the other three and takes the same scale.
  tile.sphere = {section.bounds[0] * cm_to_m, section.bounds[1] * cm_to_m, section.bounds[2] * cm_to_m,
                 section.bounds[3] * cm_to_m};
  return tile;
}

core::Result<LoadedTile> load_section(const assets::WorldTile& tile, const assets::TilePart& section) {
  const std::vector<SimPlacedModel> models = place_section_models(tile, section);
  // The same model list must go to both calls, because the boxes are looked up by position in it.
  const auto stage_one = place_tile_instances(tile, section, models);
  return load_tile_collision(section, models, stage_one);
}

}  // namespace brenvik::sim
