// Speed of the wiper separation on a large car: a windscreen of 30,000 triangles and a body of
// 30,000 triangles in 2,500 small boxes lying on its lower part, with two wiper blades. Prints the
// best time of five runs.

#include <cstdio>
#include <string_view>

#include "brenvik/gta5/convert/mesh_tools.hpp"
#include "brenvik/gta5/wipers/wipers.hpp"
#include "brenvik/testkit/best_seconds.hpp"

namespace {

using namespace brenvik;
using gta5::MeshPrimitive;
using gta5::Vec3;

// The glass frame: centre, across, up the glass, out of the glass.
constexpr Vec3 kCentre = {0, 1.3f, 0.6f};
constexpr Vec3 kUp = {0, 0.6f, -0.8f};
constexpr Vec3 kOut = {0, 0.8f, 0.6f};

Vec3 on_glass(float a, float b, float h) {
  return {kCentre[0] + a, kCentre[1] + b * kUp[1] + h * kOut[1], kCentre[2] + b * kUp[2] + h * kOut[2]};
}

void triangle(MeshPrimitive& m, const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  gta5::mesh_add_triangle(m, {p0, {0, 1, 0}, 0, 0}, {p1, {0, 1, 0}, 0, 0}, {p2, {0, 1, 0}, 0, 0});
}

void box(MeshPrimitive& m, float a0, float a1, float b0, float b1, float h0, float h1) {
  Vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = on_glass(i & 1 ? a1 : a0, i & 2 ? b1 : b0, i & 4 ? h1 : h0);
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& f : faces) {
    triangle(m, c[f[0]], c[f[1]], c[f[2]]);
    triangle(m, c[f[0]], c[f[2]], c[f[3]]);
  }
}

gta5::CarModel large_car() {
  MeshPrimitive glass;
  constexpr int kAcross = 150, kUpward = 100;  // 2 x 150 x 100 = 30,000 triangles
  const auto at = [](int i, int j) { return on_glass(-0.7f + 1.4f * i / kAcross, -0.5f + 1.0f * j / kUpward, 0); };
  for (int i = 0; i < kAcross; ++i)
    for (int j = 0; j < kUpward; ++j) {
      triangle(glass, at(i, j), at(i + 1, j), at(i + 1, j + 1));
      triangle(glass, at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  MeshPrimitive body;
  box(body, -0.6f, -0.05f, -0.41f, -0.39f, 0.01f, 0.03f);  // the blades
  box(body, 0.05f, 0.6f, -0.41f, -0.39f, 0.01f, 0.03f);
  for (int k = 0; k < 2498; ++k) {  // small boxes, 12 triangles each
    const float a = -0.65f + 1.3f * static_cast<float>(k % 50) / 50, b = -0.45f + 0.4f * static_cast<float>(k / 50) / 50;
    box(body, a, a + 0.01f, b, b + 0.005f, 0.01f, 0.02f);
  }
  gta5::CarModel model;
  model.nodes.push_back({"windscreen", std::vector{std::move(glass)}, std::nullopt});
  model.nodes.push_back({"body", std::vector{std::move(body)}, std::nullopt});
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: bench-gta5-wipers\nPrints the time of the wiper separation on 30,000 glass and 30,000 body "
                  "triangles.\n");
      return 0;
    }
    std::fprintf(stderr, "bench-gta5-wipers: unknown argument %s\n", argv[i]);
    return 1;
  }
  const gta5::CarModel car = large_car();
  std::uint64_t removed = 0;
  const double seconds = testkit::best_seconds(5, [&] {
    gta5::CarModel model = car;
    removed = gta5::split_wipers(model);
  });
  std::printf("%-40s %9.2f ms  (%llu triangles removed)\n", "wipers, 30k glass and 30k body triangles", seconds * 1e3,
              static_cast<unsigned long long>(removed));
  return 0;
}
