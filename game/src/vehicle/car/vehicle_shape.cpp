/*
 * Measures a car model and turns the result into bounds, tag points, a steering ring and four
 * wheels. One pass over the first instance set collects the total box and a box per wheel. When
 * all four wheel boxes exist and are large enough they give the wheels; otherwise the wheels are
 * estimated, using the boxes there are for their centres. Wheels are ordered front left, front
 * right, rear left, rear right, with front at larger z and left at larger x.
 */
#include <cstring>
#include <limits>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/assets/bnt/steering_disc.hpp"
#include "brenvik/core/num.hpp"
#include "brenvik/game/vehicle/car/setup.hpp"

namespace brenvik::game {
namespace {

constexpr float unit = 0.01f;  // model units are centimetres

// Starts inside out, from +infinity to -infinity, so the first point sets both ends.
struct Box {
  Vec3 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           std::numeric_limits<float>::infinity()};
  Vec3 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity()};

  // A coordinate that is not a number leaves its axis unchanged.
  void add(Vec3 p) {
    min = {core::fmin(min.x, p.x), core::fmin(min.y, p.y), core::fmin(min.z, p.z)};
    max = {core::fmax(max.x, p.x), core::fmax(max.y, p.y), core::fmax(max.z, p.z)};
  }
  // `b` must not be empty: its infinite ends would stretch this box without limit.
  // measure_car_model skips empty boxes for this reason.
  void add(const Box& b) {
    add(b.min);
    add(b.max);
  }
  // Testing x alone is enough to spot a box that got no points, and the negated form also catches
  // values that are not numbers.
  bool empty() const { return !(min.x <= max.x); }
  Vec3 middle() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2}; }
};

struct ModelMeasure {
  TagPoint st01, st02, dh01, dh02;
  SteeringRing steering_ring;
  Box bounds;
  std::uint8_t lhd_flag = 0;
  std::array<std::optional<Box>, 4> wheel_boxes;
};

// Only the first four characters are compared, so a longer tag name with the same start matches
// too. The first match wins, and the leading 1 marks the point as present.
TagPoint tag_point(const assets::BntModel& model, const char* name) {
  for (const auto& tag : model.tags) {
    if (tag.name.size() >= 4 && std::memcmp(tag.name.data(), name, 4) == 0)
      return {1, Vec3{tag.x * unit, tag.y * unit, tag.z * unit}};
  }
  return {};
}

SteeringRing steering_ring(const assets::BntModel& model) {
  const auto disc = assets::steering_disc(model);
  if (!disc) return {};
  // The normal is a direction, so it is not scaled to metres as the centre and radius are.
  return {1, Vec3{disc->centre[0] * unit, disc->centre[1] * unit, disc->centre[2] * unit},
          Vec3{disc->normal[0], disc->normal[1], disc->normal[2]}, disc->radius * unit};
}

// The box of one placed model record over all its vertices.
Box instance_box(const assets::BntInstance& instance, const assets::BntSubmodel& record) {
  Box box;
  for (const auto& mesh : record.meshes)
    for (const auto& vertex : mesh.vertices) {
      const auto p = assets::place_vertex(instance, vertex.position);
      box.add(Vec3{p[0] * unit, p[1] * unit, p[2] * unit});
    }
  return box;
}

// Gives nothing when the model has no instance set or when no placed record yields a box.
std::optional<ModelMeasure> measure_car_model(const assets::BntModel& model) {
  if (model.instance_sets.empty()) return std::nullopt;
  ModelMeasure m;
  m.st01 = tag_point(model, "ST01");
  m.st02 = tag_point(model, "ST02");
  m.dh01 = tag_point(model, "DH01");
  m.dh02 = tag_point(model, "DH02");
  m.steering_ring = steering_ring(model);
  m.lhd_flag = model.left_hand_drive ? 1 : 0;
  std::array<std::optional<Box>, 4> tyres, rims;
  for (const auto& instance : model.instance_sets.front()) {
    const assets::BntSubmodel* record = assets::find_submodel(model, instance.submodel);
    if (!record) continue;
    const Box box = instance_box(instance, *record);
    if (box.empty()) continue;
    m.bounds.add(box);
    const std::uint8_t kind = record->kind;
    if (kind == 21 || kind == 22) {
      // Front tyres go by the side they stand on, whatever their kind says.
      tyres[box.min.x + box.max.x > 0 ? 0 : 1] = box;
    } else if (kind == 23 || kind == 24) {
      // Kind 23 fills slot 2 and kind 24 slot 3.
      tyres[kind - 21] = box;  // the last instance of a tyre kind wins
    } else if (kind >= 25 && kind <= 28) {
      // Rims of kinds 25 to 28 map to slots 0 to 3, and several instances of one kind are joined
      // into one box.
      auto& rim = rims[kind - 25];
      if (!rim) rim = box;
      else rim->add(box);
    }
  }
  // A rim's box serves only where the wheel has no tyre.
  for (int i = 0; i < 4; ++i) m.wheel_boxes[i] = tyres[i] ? tyres[i] : rims[i];
  if (m.bounds.empty()) return std::nullopt;
  return m;
}

VehicleShape shape_without_wheels(const ModelMeasure& m, std::uint8_t estimated) {
  VehicleShape s;
  s.st01 = m.st01;
  s.st02 = m.st02;
  s.dh01 = m.dh01;
  s.dh02 = m.dh02;
  s.steering_ring = m.steering_ring;
  s.bounds_min = m.bounds.min;
  s.bounds_max = m.bounds.max;
  s.lhd_flag = m.lhd_flag;
  s.estimated_wheels = estimated;
  return s;
}

std::optional<VehicleShape> place_measured_wheels(const ModelMeasure& m) {
  VehicleShape s = shape_without_wheels(m, 0);
  for (int i = 0; i < 4; ++i) {
    if (!m.wheel_boxes[i]) return std::nullopt;
    const Box& b = *m.wheel_boxes[i];
    // Height and length each measure the diameter, so their sum is four radii: 0.62 and 0.58 give
    // 0.3.
    const float radius = ((b.max.y - b.min.y) + (b.max.z - b.min.z)) / 4;
    // One missing or too small wheel rejects all four, so the caller falls back to
    // estimate_wheels. The negated test also rejects a radius that is not a number.
    if (!(radius >= 0.15f)) return std::nullopt;
    s.wheels[i] = {b.middle(), radius, b.max.x - b.min.x};
  }
  return s;
}

VehicleShape estimate_wheels(const ModelMeasure& m) {
  VehicleShape s = shape_without_wheels(m, 1);
  const Box& all = m.bounds;
  // Without a box, an axle is placed a fifth of the car's length in from its end.
  const float a = 0.2f * (all.max.z - all.min.z);
  for (int i = 0; i < 4; ++i) {
    const auto& box = m.wheel_boxes[i];
    const bool left = i == 0 || i == 2, front = i < 2;
    WheelPlace& w = s.wheels[i];
    w.centre.x = box ? box->middle().x : 0.8f * (left ? all.max.x : all.min.x);
    // One radius above the lowest point, so that the estimated wheel's bottom meets it.
    w.centre.y = (box ? box->min.y : all.min.y) + 0.15f;
    w.centre.z = box ? box->middle().z : (front ? all.max.z - a : all.min.z + a);
    w.radius = 0.15f;
    w.width = 0.2f;
  }
  return s;
}

}  // namespace

std::optional<VehicleShape> vehicle_from_model(const assets::BntModel& model) {
  const auto measure = measure_car_model(model);
  if (!measure) return std::nullopt;
  if (auto shape = place_measured_wheels(*measure)) return shape;
  return estimate_wheels(*measure);
}

}  // namespace brenvik::game
