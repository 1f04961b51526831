// Loading one car: the fragment (the "_hi" file when the plain one has no main detail), bone
// world matrices, wheel bones that the skeleton leaves at the origin, the car's textures and
// its shader materials.
#include <algorithm>

#include "brenvik/core/files.hpp"
#include "brenvik/core/text.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

bool plain_fragment_serves(const Fragment& fragment) {
  return fragment.drawable && !fragment.drawable->lod_high.empty();
}

// Column j of the 3x4 row-major matrix, with (0, 0, 0, 1) added below.
Mat4 from_bone_matrix(const BoneMatrix& e) {
  Mat4 m{};
  // The source keeps its translation in e[3], e[7] and e[11]; this moves it to m[12], m[13] and
  // m[14], where load_car looks for a bone's position.
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 3; ++r) m[4 * j + r] = e[4 * r + j];
  m[15] = 1;
  return m;
}

// T x R x S of the bone's own fields; the quaternion is used as stored.
Mat4 local_matrix(const Bone& bone) {
  const auto [x, y, z, w] = bone.rotation;
  const auto& s = bone.scale;
  const auto& t = bone.translation;
  // r[c] is column c of the rotation, so multiplying it by s[c] scales along the bone's own axes
  // before turning. The quaternion (0, 0, 0.7071, 0.7071) gives a first column of about (0, 1, 0),
  // a quarter turn from x to y.
  const std::array<Vec3, 3> r = {Vec3{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                                 Vec3{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                                 Vec3{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  Mat4 m{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[4 * c + row] = r[c][row] * s[c];
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  m[15] = 1;
  return m;
}

bool regular_file_at(const std::filesystem::path& path) {
  const auto meta = core::metadata(path);
  return meta && meta->kind == core::FileKind::file;
}

// The order sets which texture wins for a repeated name hash: "+hi.ytd" replaces the plain
// dictionary's entry, while the drawable's own textures only fill gaps. A file that cannot be read
// is skipped silently; one that cannot be parsed leaves a note, and the car goes on without it.
void load_textures(CarConverter& c, const Drawable& drawable) {
  for (const std::string& file_name : {c.model + ".ytd", c.model + "+hi.ytd"}) {
    const auto bytes = core::read_file(c.pack_dir / file_name);
    if (!bytes) continue;
    auto dictionary = read_texture_dictionary(*bytes);
    if (!dictionary) {
      c.notes.push_back(fmt::format("{}: {}", file_name, dictionary.error().full()));
      continue;
    }
    for (GtaTexture& texture : *dictionary) {
      const std::uint32_t hash = texture.name_hash;
      c.gta_textures.insert_or_assign(hash, std::move(texture));
    }
  }
  for (const GtaTexture& texture : drawable.textures) c.gta_textures.try_emplace(texture.name_hash, texture);
}

}  // namespace

std::vector<Mat4> bone_world_matrices(const Fragment& fragment, std::span<const Bone> bones) {
  std::vector<Mat4> world;
  world.reserve(bones.size());
  const auto& set = fragment.bone_matrices;
  // The stored set is used for all the bones or for none. It must cover every bone and move at
  // least one off the origin; a set without translations would stack the whole car at one point,
  // so the bones' own fields are used instead.
  const bool set_places = set.size() >= bones.size() && std::any_of(set.begin(), set.end(), [](const BoneMatrix& e) {
                            return !(e[3] == 0.0f) || !(e[7] == 0.0f) || !(e[11] == 0.0f);
                          });
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (set_places) {
      world.push_back(from_bone_matrix(set[i]));
      continue;
    }
    const Mat4 local = local_matrix(bones[i]);
    const std::int16_t parent = bones[i].parent;
    // world holds only the bones before i, so a parent must come earlier in the list. A negative,
    // later or self-referring parent makes the bone a root.
    const bool has_parent = parent >= 0 && static_cast<std::size_t>(parent) < i;
    world.push_back(has_parent ? mat4_mul(local, world[static_cast<std::size_t>(parent)]) : local);
  }
  return world;
}

// Params carry only a hash of their name, so both the given spelling and its lower-case form are
// tried. The first param that matches either ends the search.
std::optional<std::string> find_shader_param(const Shader& shader, std::string_view name) {
  const std::uint32_t exact = jenkins_hash(name);
  const std::uint32_t lower = jenkins_hash(core::ascii_lowercase(name));
  for (const ShaderParam& param : shader.params)
    if (param.name_hash == exact || param.name_hash == lower) return param.texture_name;
  return std::nullopt;
}

core::Result<LoadedCar> load_car(CarConverter& c) {
  LoadedCar car;
  car.fragment = BRENVIK_TRY(read_fragment_file(c.pack_dir, c.model + ".yft"));
  if (!plain_fragment_serves(car.fragment)) {
    const std::string hi = c.model + "_hi.yft";
    // Without a "_hi" file the plain fragment stays, and first_models falls back to its lower
    // details. A "_hi" file that exists but cannot be read fails the whole car.
    if (regular_file_at(c.pack_dir / hi)) car.fragment = BRENVIK_TRY(read_fragment_file(c.pack_dir, hi));
  }
  if (!car.fragment.drawable) return core::fail("no drawable");
  // Set only after the choice above, so that the budget follows the size of the file really used.
  // The drawable reference below also relies on car.fragment not being assigned again.
  set_triangle_budget(c, car.fragment.file_bytes);
  const Drawable& drawable = *car.fragment.drawable;

  c.bones = drawable.bones;
  c.bone_world = bone_world_matrices(car.fragment, c.bones);

  if (car.fragment.physics) {
    const FragPhysics& physics = *car.fragment.physics;
    // Children and offsets belong together by index, so the loop ends with the shorter list.
    for (std::size_t i = 0; i < physics.children.size() && i < physics.child_offsets.size(); ++i) {
      const auto bone = std::find_if(c.bones.begin(), c.bones.end(),
                                     [&](const Bone& b) { return b.tag == physics.children[i].bone_tag; });
      if (bone == c.bones.end() || !bone->name.starts_with("wheel_")) continue;
      const auto index = static_cast<std::uint64_t>(bone - c.bones.begin());
      const Mat4& world = c.bone_world[index];
      // Only a wheel bone exactly at the origin takes its place from the physics data; one the
      // skeleton has placed is left alone. An offset of (0.8, 1.3, -0.2) with a root offset of (0,
      // 0.1, 0) gives (0.8, 1.4, -0.2). If several children name the same bone, the last one wins.
      if (!(world[12] == 0.0f && world[13] == 0.0f && world[14] == 0.0f)) continue;
      const auto& offset = physics.child_offsets[i];
      c.wheel_positions.insert_or_assign(index, Vec3{offset[0] + physics.root_offset[0], offset[1] + physics.root_offset[1],
                                                     offset[2] + physics.root_offset[2]});
    }
  }

  load_textures(c, drawable);

  for (const Shader& shader : drawable.shaders) {
    // Maps the drawable's shader number to its place in the converter's list, which may already
    // hold entries: with 5 there, shader 0 maps to 5. The size must be taken before the push.
    car.shader_table.push_back(c.shader_materials.size());
    c.shader_materials.push_back({shader_name(c.shader_names, shader.name_hash), find_shader_param(shader, "DiffuseSampler"),
                                  find_shader_param(shader, "BumpSampler")});
  }
  return car;
}

// The span points into the drawable, which must outlive it. It is empty when all three details
// are.
std::span<const Model> first_models(const Drawable& drawable) {
  if (!drawable.lod_high.empty()) return drawable.lod_high;
  if (!drawable.lod_med.empty()) return drawable.lod_med;
  return drawable.lod_low;
}

}  // namespace brenvik::gta5
