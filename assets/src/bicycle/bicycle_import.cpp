/*
 * Turns a glTF scene into a bicycle model and poses it. The import flattens the node tree into a
 * list of joints, finds the nine parts by name, checks which must hang under which, and measures
 * the wheel and frame from the meshes in the default pose. Posing multiplies each part's turn into
 * its rest rotation and chains the matrices from parent to child. The import uses the same posing
 * function for its measurements, so the joint order and the part fields have to be filled in
 * first.
 */
#include <cmath>
#include <limits>
#include <string_view>

#include "brenvik/assets/bicycle/bicycle_model.hpp"
#include "brenvik/assets/model_gltf/accessors.hpp"
#include "brenvik/assets/model_gltf/imported_model.hpp"
#include "brenvik/assets/model_gltf/transform.hpp"
#include "brenvik/core/num.hpp"

namespace brenvik::assets {
namespace {

// "Frame.001" becomes "Frame"; "Frame.A" and "Frame." stay as they are.
std::string without_number_suffix(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return name;
  for (std::size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return name;
  // Only the last suffix goes: "Frame.001.002" becomes "Frame.001".
  return name.substr(0, dot);
}

// A joint counts as under itself. The climb ends because each joint's parent was added before it.
bool is_under(const BicycleModel& m, std::size_t joint, std::size_t ancestor) {
  for (std::optional<std::size_t> j = joint; j; j = m.joints[*j].parent)
    if (*j == ancestor) return true;
  return false;
}

Result<BicycleModel> import(const GltfFile& file) {
  const auto& doc = file.document;
  if (doc.scenes.empty()) return core::fail("no scene");
  // Falls back to the first scene when the file names no default.
  const auto& scene = doc.scenes[static_cast<std::size_t>(doc.defaultScene >= 0 ? doc.defaultScene : 0)];
  BicycleModel model;
  std::vector<std::pair<std::size_t, int>> mesh_joints;
  std::vector<bool> seen(doc.nodes.size(), false);
  // Nodes still to visit, each with its parent's joint index. A child is pushed only after its
  // parent has become a joint, so a parent's index is always the lower one; siblings come out in
  // reverse order.
  std::vector<std::pair<int, std::optional<std::size_t>>> stack;
  for (int root : scene.nodes) stack.emplace_back(root, std::nullopt);
  while (!stack.empty()) {
    const auto [index, parent] = stack.back();
    stack.pop_back();
    // The walk visits a tree: a node reached again (shared or in a cycle) is refused.
    if (seen[static_cast<std::size_t>(index)]) return core::fail("node {} appears twice in the scene", index);
    seen[static_cast<std::size_t>(index)] = true;
    const auto& node = doc.nodes[static_cast<std::size_t>(index)];
    const JointTransform t = node_transform(node);
    const auto& q = t.rotation;
    const bool zero = q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0;  // no rotation to normalise: identity
    const std::size_t joint = model.joints.size();
    model.joints.push_back({parent, zero ? Quat{0, 0, 0, 1} : normalised(q), without_number_suffix(node.name),
                            t.translation, t.scale});
    // Only noted here: the meshes can be measured once the joint matrices exist.
    if (node.mesh >= 0) mesh_joints.emplace_back(joint, node.mesh);
    for (int child : node.children) stack.emplace_back(child, joint);
  }

  // Lists the joints so that parents come before children, which the matrix pass relies on. It
  // repeats until a pass places nothing new.
  std::vector<bool> placed(model.joints.size(), false);
  for (bool added = true; added;) {
    added = false;
    for (std::size_t j = 0; j < model.joints.size(); ++j) {
      const auto& parent = model.joints[j].parent;
      if (!placed[j] && (!parent || placed[*parent])) {
        model.order.push_back(j);
        placed[j] = added = true;
      }
    }
  }

  struct Named {
    std::string_view name;
    // A pointer to a member lets one loop fill in all the part fields.
    std::size_t BicycleModel::*field;
  };
  static constexpr Named parts[] = {
      {"fork", &BicycleModel::fork},           {"wheel_front", &BicycleModel::wheel_front},
      {"wheel_rear", &BicycleModel::wheel_rear}, {"cranks", &BicycleModel::cranks},
      {"pedal_left", &BicycleModel::pedal_left}, {"pedal_right", &BicycleModel::pedal_right},
      {"saddle", &BicycleModel::saddle},       {"grip_left", &BicycleModel::grip_left},
      {"grip_right", &BicycleModel::grip_right},
  };
  for (const auto& part : parts) {
    std::optional<std::size_t> found;
    // The lowest joint index wins when several nodes share a name, as "fork" and "fork.001" do
    // once the suffix is gone.
    for (std::size_t j = 0; j < model.joints.size() && !found; ++j)
      if (model.joints[j].name == part.name) found = j;
    if (!found) return core::fail("no node named {}", part.name);
    model.*part.field = *found;
  }
  // The numbers index the table above, so a change to its order has to be made here too: the front
  // wheel and both grips belong under the fork, both pedals under the cranks. Steering and
  // cranking then carry them along.
  const std::pair<Named, Named> required[] = {
      {parts[1], parts[0]}, {parts[4], parts[3]}, {parts[5], parts[3]}, {parts[7], parts[0]}, {parts[8], parts[0]}};
  for (const auto& [part, under] : required)
    if (!is_under(model, model.*part.field, model.*under.field))
      return core::fail("{} must be under {}", part.name, under.name);

  const auto matrices = bicycle_model_matrices(model, {});
  // Takes points into the front wheel's own space, where its axle is the x axis.
  const glm::mat4 wheel_inverse = glm::inverse(matrices[model.wheel_front]);
  float min_z = std::numeric_limits<float>::infinity(), max_z = -min_z, radius = 0;
  std::size_t positions_read = 0;  // a mesh counts once per node that draws it
  for (const auto& [joint, mesh] : mesh_joints) {
    // Also true for meshes on joints below the wheel, so a tyre or spokes modelled as child nodes
    // are measured too.
    const bool on_wheel = is_under(model, joint, model.wheel_front);
    for (const auto& primitive : doc.meshes[static_cast<std::size_t>(mesh)].primitives) {
      const auto it = primitive.attributes.find("POSITION");
      if (it == primitive.attributes.end()) continue;
      const auto positions = read_vec3_accessor(doc, it->second, "positions");
      if (!positions || !*positions) continue;  // unreadable: skipped without a warning
      // Compares with what is left of the limit rather than adding first; the running count never
      // exceeds the limit, so the subtraction cannot wrap.
      if ((*positions)->size() > kMaxImportVertices - positions_read)
        return core::fail("the bicycle's meshes hold more than {} vertices", kMaxImportVertices);
      positions_read += (*positions)->size();
      for (const auto& p : **positions) {
        const glm::vec4 q = matrices[joint] * glm::vec4(p, 1);
        min_z = core::fmin(min_z, q.z);
        max_z = core::fmax(max_z, q.z);
        if (on_wheel) {
          const glm::vec4 l = wheel_inverse * q;
          // The distance from the axle leaves x out: a vertex at (0.1, 0.3, 0.4) gives 0.5.
          radius = core::fmax(radius, std::sqrt(l.y * l.y + l.z * l.z));
        }
      }
    }
  }
  // Passing this takes at least one vertex on the wheel, so the infinite starting values of the z
  // range are not used when no mesh was read. The negated comparison refuses a NaN as well.
  if (!(radius > 0.05f)) return core::fail("wheel_front has no mesh to measure");
  model.wheel_radius = radius;
  // Measured between the origins of the two wheel joints, not between their meshes.
  model.wheelbase = glm::length(glm::vec3(matrices[model.wheel_front][3]) - glm::vec3(matrices[model.wheel_rear][3]));
  // Half the extent of all meshes along z, but at least 0.3: an extent of 0.5 would give 0.25 and
  // becomes 0.3.
  model.half_length = core::fmax((max_z - min_z) * 0.5f, 0.3f);
  return model;
}

// Quaternion product a x b, both (x, y, z, w).
Quat multiply(const Quat& a, const Quat& b) {
  // As a rotation the product applies b first and then a.
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

}  // namespace

// Only errors from reading the file get the "glTF" context; those of the import itself pass
// through as they are.
Result<BicycleModel> import_gltf_bicycle(std::span<const std::uint8_t> bytes) {
  const GltfFile file = BRENVIK_TRY_CTX(read_gltf_bytes(bytes), "glTF");
  return import(file);
}

// Returns one matrix per joint, indexed like model.joints and relative to the model's root. The
// angles are in radians.
std::vector<glm::mat4> bicycle_model_matrices(const BicycleModel& model, const BicyclePose& pose) {
  auto about_x = [](float a) { return Quat{std::sin(a / 2), 0, 0, std::cos(a / 2)}; };
  const Quat steer{0, std::sin(pose.steer / 2), 0, std::cos(pose.steer / 2)};
  const Quat front = about_x(pose.front_wheel), rear = about_x(pose.rear_wheel);
  // The pedals turn back by the crank angle, so they keep their attitude while the cranks carry
  // them round, provided the x axes of both joints line up.
  const Quat crank = about_x(pose.crank), pedal = about_x(-pose.crank);
  std::vector<glm::mat4> out(model.joints.size(), glm::mat4(1.0f));
  for (std::size_t j : model.order) {
    const auto& joint = model.joints[j];
    Quat r = joint.rotation;
    // The turn is the right-hand factor, so it acts about the joint's own axis before the rest
    // rotation is applied.
    if (j == model.fork) r = multiply(r, steer);
    else if (j == model.wheel_front) r = multiply(r, front);
    else if (j == model.wheel_rear) r = multiply(r, rear);
    else if (j == model.cranks) r = multiply(r, crank);
    else if (j == model.pedal_left || j == model.pedal_right) r = multiply(r, pedal);
    const glm::mat4 local = compose_transform({r, joint.translation, joint.scale});
    // The parent's matrix must be final by now, which model.order ensures.
    out[j] = joint.parent ? out[*joint.parent] * local : local;
  }
  return out;
}

// Each anchor is the origin of its joint, the fourth column of the matrix, so the nodes have to be
// placed where the rider's hands, feet and seat belong.
RiderAnchors bicycle_rider_anchors(const BicycleModel& model, const BicyclePose& pose) {
  const auto m = bicycle_model_matrices(model, pose);
  auto at = [&](std::size_t j) { return glm::vec3(m[j][3]); };
  return {at(model.grip_left), at(model.grip_right), at(model.pedal_left), at(model.pedal_right), at(model.saddle)};
}

}  // namespace brenvik::assets
