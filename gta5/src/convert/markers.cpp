// The marker points of a converted car: seats, exhaust and engine from the skeleton where it has
// the bones, points placed from the car's size, and the light pairs.
#include "brenvik/core/num.hpp"
#include "convert/stages.hpp"

namespace brenvik::gta5 {
namespace {

struct LightGroup {
  std::string_view tag;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
};

// The bone's GTA V point as bone_position reads it: the wheel override, else its matrix.
Vec3 raw_point(const CarConverter& c, std::size_t bone) {
  // Wheel overrides come first, as in bone_position, so both functions judge a bone by the same
  // point.
  if (const auto it = c.wheel_positions.find(bone); it != c.wheel_positions.end()) return it->second;
  // Elements 12 to 14 of a matrix hold its translation. A bone with neither an override nor a
  // matrix gives the origin, which the light loop reads as not placed.
  if (bone < c.bone_world.size()) return {c.bone_world[bone][12], c.bone_world[bone][13], c.bone_world[bone][14]};
  return {0, 0, 0};
}

}  // namespace

// Fallback points are written in the model frame already (second axis up, third axis forward),
// because bone_position returns them unchanged, without the base or the axis swap.
void append_markers(CarConverter& c, const Assembly& a, const CarExtent& extent) {
  const BoneData data{c.bones, c.bone_world, &c.wheel_positions, c.options->mirror};
  const auto bone = [&](std::string_view name, const Vec3& fallback) { return bone_position(a.base, data, name, fallback); };
  const float H = extent.top - extent.ground;
  const float W = extent.half_width;

  const Vec3 A = bone("wheel_lf", {0, 0, 0});
  const Vec3 B = bone("wheel_lr", {0, 0, 0});
  const Vec3 D = bone("seat_dside_f", {-0.4f, 0.5f, a.middle + 0.3f});
  const Vec3 P = bone("seat_pside_f", {-D[0], D[1], D[2]});
  // S1 is the driver's seat unless that seat has a positive x; then the two change places. With D
  // at x = 0.4 and P at -0.4, S1 becomes P.
  const Vec3 S1 = D[0] > 0 ? P : D;
  const Vec3 S2 = D[0] > 0 ? D : P;
  const Vec3 E = bone("exhaust", {-0.4f, 0.3f, a.rear + 0.05f});
  const Vec3 G = find_name_ignore_case(c.bones, "engine") ? bone("engine", {0, 0, 0}) : Vec3{0.0f, 0.6f * H, a.front - 0.7f};
  // Keeps seat markers between 0.35 and 1.5 high, so a seat bone at 0.1 is raised to 0.35.
  const auto seat_height = [](float y) { return core::fmin(1.5f, core::fmax(0.35f, y)); };
  // Halfway between the rear end and the S1 seat: a rear of -2.2 and a seat at 0.2 give -1.0.
  const float behind = (a.rear + S1[2]) * 0.5f;

  const auto add = [&](std::string_view tag, const Vec3& point) {
    c.nodes.push_back({"tag_" + std::string(tag), std::nullopt, point});
  };
  add("ST01", {S1[0], seat_height(S1[1]), S1[2]});
  add("ST02", {S2[0], seat_height(S2[1]), S2[2]});
  add("ST03", {0.0f, 0.25f * H, S1[2] + 0.35f});
  add("ST04", {0.0f, 0.3f * H, behind});
  add("EXTR", E);
  add("FIR0", {G[0], core::fmax(G[1], 0.55f * H), G[2]});
  add("GRLP", {0.0f, 0.5f * H, a.front - 0.15f});
  add("SPLF", {0.0f, 0.0f, A[2] - 0.35f});
  add("SPRT", {0.0f, 0.0f, B[2]});
  add("SM00", {0.4f * W, 0.4f * H, S1[2]});
  add("SM01", {-(0.4f * W), 0.4f * H, S1[2]});
  add("SM02", {0.4f * W, 0.4f * H, behind});
  add("SM03", {-(0.4f * W), 0.4f * H, behind});
  add("SM04", {0.0f, 0.4f * H, S1[2] + 0.5f});
  add("SM05", {0.0f, 0.4f * H, a.rear + 0.4f});
  add("DH01", {-W, 0.55f * H, S1[2] - 0.05f});
  add("DH02", {W, 0.55f * H, S1[2] - 0.05f});

  const std::array<LightGroup, 5> groups = {{
      {"HED", {{"headlight_l", "headlight_r"}}},
      {"TAL", {{"brakelight_l", "brakelight_r"}, {"taillight_l", "taillight_r"}}},
      {"INF", {{"indicator_lf", "indicator_rf"}}},
      {"INR", {{"indicator_lr", "indicator_rr"}}},
      {"REV", {{"reversinglight_l", "reversinglight_r"}}},
  }};
  const auto at_origin = [](const Vec3& p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; };
  for (const LightGroup& group : groups) {
    // Pairs are tried in order and the first usable one ends the search, so the taillight bones
    // count only when the brakelight pair is incomplete or unplaced.
    for (const auto& [left, right] : group.pairs) {
      const auto l = find_name_ignore_case(c.bones, left);
      const auto r = find_name_ignore_case(c.bones, right);
      // The origin test needs the raw point: bone_position adds the base, after which an unplaced
      // bone would no longer be at zero.
      if (!l || !r || at_origin(raw_point(c, *l)) || at_origin(raw_point(c, *r))) continue;
      const Vec3 L = bone(left, {0, 0, 0});
      const Vec3 R = bone(right, {0, 0, 0});
      const std::string tag_l = std::string(group.tag) + "L", tag_r = std::string(group.tag) + "R";
      // The L marker takes the larger x whatever the bone is called, which matches the side
      // part_name picks. Bones at -0.7 and 0.7 put HEDL at 0.7.
      add(tag_l, R[0] > L[0] ? R : L);
      add(tag_r, R[0] > L[0] ? L : R);
      break;
    }
  }
}

}  // namespace brenvik::gta5
