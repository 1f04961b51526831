#include "brenvik/game/traffic/drive/car_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "brenvik/core/num.hpp"
#include "brenvik/core/rng.hpp"

namespace brenvik::game::traffic {
namespace {

TrafficCar car_at(Vec3 p) {
  KinematicPose pose;
  pose.position = p;
  TrafficCar car;
  car.motion = LanePoint{pose};
  return car;
}

// The cars a window must return: those whose cell meets it, and every unplaceable car.
std::vector<std::uint32_t> expected(const std::vector<TrafficCar>& cars, float x0, float z0, float x1, float z1) {
  std::vector<std::uint32_t> out;
  const auto cell = [](float v) { return std::floor(v / CarCells::cell_size); };
  for (std::uint32_t i = 0; i < cars.size(); ++i) {
    const Vec3 p = std::get<LanePoint>(cars[i].motion).pose.position;
    if (!(std::isfinite(p.x) && std::isfinite(p.z))) {
      out.push_back(i);
      continue;
    }
    if (cell(p.x) >= cell(x0) && cell(p.x) <= cell(x1) && cell(p.z) >= cell(z0) && cell(p.z) <= cell(z1)) out.push_back(i);
  }
  return out;
}

struct Window {
  float x0, z0, x1, z1;
};

// Files the cars and checks that each window collects the cars the walk gives.
void expect_windows_as_walk(const std::vector<TrafficCar>& cars, std::span<const Window> windows) {
  CarCells cells;
  cells.build(cars);
  for (const Window& w : windows) {
    std::vector<std::uint32_t> got;
    cells.collect(w.x0, w.z0, w.x1, w.z1, got);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected(cars, w.x0, w.z0, w.x1, w.z1)) << w.x0 << " " << w.z0 << " " << w.x1 << " " << w.z1;
  }
}

TEST(CarCells, ReturnTheCarsOfTheCellsAWindowMeets) {
  std::vector<TrafficCar> cars;
  core::XorShift64Star rng(5);
  for (int i = 0; i < 400; ++i) cars.push_back(car_at({rng.uniform(-900, 900), 0, rng.uniform(-900, 900)}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cars.push_back(car_at({nan, 0, 0}));
  cars.push_back(car_at({0, 0, std::numeric_limits<float>::infinity()}));
  cars.push_back(car_at({-0.0f, 0, -31.99f}));
  const std::vector<Window> windows = {
      {-50, -50, 50, 50}, {-900, -10, -700, 400}, {0, 0, 0, 0}, {-1e30f, -1e30f, 1e30f, 1e30f}, {300, 300, 200, 400},
      {-33, -33, -31, -31}, {-1e30f, -20, 40, 20}};
  // Once with the columns close together, once with a car so far off that they span millions.
  for (const bool far_car : {false, true}) {
    std::vector<TrafficCar>& filed = cars;
    if (far_car) filed.push_back(car_at({3e9f, 0, 5}));
    CarCells cells;
    cells.build(filed);
    EXPECT_EQ(cells.size(), filed.size());
    for (const Window& w : windows) {
      std::vector<std::uint32_t> got;
      cells.collect(w.x0, w.z0, w.x1, w.z1, got);
      std::sort(got.begin(), got.end());
      const auto want = w.x0 <= w.x1 ? expected(filed, w.x0, w.z0, w.x1, w.z1) : std::vector<std::uint32_t>{400, 401};
      EXPECT_EQ(got, want) << far_car << ": " << w.x0 << " " << w.z0 << " " << w.x1 << " " << w.z1;
    }
  }
  CarCells cells;
  cells.build(cars);
  // The circles' union window, sorted and each once.
  const std::vector<CellCircle> circles{{0, 0, 40}, {10, 10, 40}};
  std::vector<std::uint32_t> near;
  candidates_near(cells, circles, near);
  EXPECT_TRUE(std::is_sorted(near.begin(), near.end()));
  EXPECT_EQ(std::adjacent_find(near.begin(), near.end()), near.end());
  EXPECT_EQ(near, expected(cars, -40, -40, 50, 50));
}

// The build files by column, then puts each column in row order (a short column by insertion, a
// long one by a sort): columns of one car, a few cars listed against row order, cars sharing a
// cell, and one column far longer than the rest must all answer every window as the plain walk.
TEST(CarCells, ColumnsOfEveryLengthAnswerAsTheWalk) {
  std::vector<TrafficCar> cars;
  core::XorShift64Star rng(11);
  for (int i = 0; i < 120; ++i)
    cars.push_back(car_at({rng.uniform(0, CarCells::cell_size - 0.1f), 0, rng.uniform(-1000, 1000)}));
  for (int i = 0; i < 12; ++i) cars.push_back(car_at({40, 0, 600 - 64.0f * i}));  // rows descending
  for (int i = 0; i < 5; ++i) cars.push_back(car_at({-20, 0, 3}));                 // one shared cell
  cars.push_back(car_at({-200, 0, -5}));
  for (int i = 0; i < 40; ++i) cars.push_back(car_at({rng.uniform(-300, 300), 0, rng.uniform(-300, 300)}));
  // Columns of 16 and 17 cars, one a row, about the length where a column is read from its
  // start instead of searched.
  for (const float x : {400.0f, 440.0f})
    for (int i = 0; i < (x < 420 ? 16 : 17); ++i) cars.push_back(car_at({x, 0, 32.0f * static_cast<float>(i) + 1}));
  const Window windows[] = {{0, -100, 10, 100},  {0, 500, 31, 1000}, {33, 0, 60, 300},   {33, 200, 60, 200},
                            {-25, 0, -20, 10},   {-200, -5, -200, -5}, {-1000, -1000, 1000, 1000},
                            {-40, -640, 40, -100}, {1, 1, 2, 2}, {400, 100, 401, 300}, {440, 100, 441, 300},
                            {400, 480, 441, 2000}};
  expect_windows_as_walk(cars, windows);
}

// A few cars whose columns span too widely for the column table: every column of a window is
// then read from the start of the whole list, which holds the cars of the columns beside it too.
TEST(CarCells, AShortListWithoutTheColumnTableAnswersAsTheWalk) {
  std::vector<TrafficCar> cars;
  for (const Vec3 p : {Vec3{5, 0, 5}, Vec3{40, 0, -20}, Vec3{40, 0, 40}, Vec3{40, 0, 40}, Vec3{70, 0, 5},
                       Vec3{70, 0, 100}, Vec3{-10, 0, 40}, Vec3{3e9f, 0, 5}})
    cars.push_back(car_at(p));
  const Window windows[] = {{33, 33, 63, 63}, {33, -32, 63, 0}, {0, 0, 100, 10}, {-20, 32, 40, 40},
                            {64, 64, 96, 200}, {0, 200, 100, 300}, {3e9f, 0, 3e9f, 10}};
  expect_windows_as_walk(cars, windows);
}

// A coordinate's cell is the saturating conversion of floor(coordinate / cell_size): at the first
// two cell edges on each side of 0 and a float either side of each, for the signed zeros and the
// smallest magnitudes, about the ends of the 32-bit range, for the infinities and NaN, and for
// floats of every exponent.
TEST(CarCells, ACoordinatesCellIsTheFlooredQuotientSaturated) {
  const auto plain = [](float v) { return core::saturate_cast<std::int32_t>(std::floor(v / CarCells::cell_size)); };
  const float big = 2147483648.0f * CarCells::cell_size;  // 2^31 cells
  const float edge = CarCells::cell_size, second = 2 * CarCells::cell_size;
  const float cases[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-40f, -1e-40f,
                         std::nextafter(edge, 0.0f), edge, std::nextafter(edge, second),
                         -std::nextafter(edge, 0.0f), -edge, -std::nextafter(edge, second),
                         std::nextafter(second, 0.0f), second, std::nextafter(second, 2 * second),
                         -std::nextafter(second, 0.0f), -second, -std::nextafter(second, 2 * second),
                         0.5f, -0.5f, 95.0f, -95.0f, 8388608.0f, -8388607.5f, 268435456.0f,
                         -268435455.0f, big, -big, std::nextafter(big, 0.0f), std::nextafter(-big, 0.0f),
                         std::nextafter(big, 2 * big), std::nextafter(-big, -2 * big),
                         std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  for (const float v : cases) EXPECT_EQ(car_cell_of(v), plain(v)) << v;
  EXPECT_EQ(car_cell_of(-1e-30f), -1);  // a quotient below 0 is floored, not truncated
  EXPECT_EQ(car_cell_of(-1e-45f), 0);   // whose quotient rounds to -0, as the plain form has it
  EXPECT_EQ(car_cell_of(-0.5f), -1);
  EXPECT_EQ(car_cell_of(std::nextafter(edge, 0.0f)), 0);  // the first edges either side of 0
  EXPECT_EQ(car_cell_of(edge), 1);
  EXPECT_EQ(car_cell_of(-edge), -1);
  EXPECT_EQ(car_cell_of(-std::nextafter(edge, second)), -2);
  EXPECT_EQ(car_cell_of(-big), std::numeric_limits<std::int32_t>::min());
  core::XorShift64Star rng(3);
  for (int i = 0; i < 200000; ++i) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng.next()));
    ASSERT_EQ(car_cell_of(v), plain(v)) << v;
  }
}

TEST(CarCells, ListTheCarsWithAnUrgentLaneCandidate) {
  std::vector<TrafficCar> cars;
  for (int i = 0; i < 4; ++i) cars.push_back(car_at({1, 0, 1}));
  cars[1].lane_candidate = {7, 0, 1, LaneCandidate::required};
  cars[2].lane_candidate = {7, 0, 0, LaneCandidate::free};  // not urgent
  cars[3].lane_candidate = {9, 0, 1, LaneCandidate::free};
  CarCells cells;
  cells.build(cars);
  EXPECT_EQ(std::vector<std::uint32_t>(cells.urgent_cars().begin(), cells.urgent_cars().end()),
            (std::vector<std::uint32_t>{1, 3}));
}

}  // namespace
}  // namespace brenvik::game::traffic
