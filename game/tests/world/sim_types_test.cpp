/*
 * Checks two unrelated things that the simulation's headers provide: the debug text and variant
 * layout of its types, and the matrix arithmetic behind pivoted transforms. The text tests compare
 * whole strings, so renaming a type, reordering a field or changing how a float prints fails them.
 * The layout tests pin variant indices and sizes, which move when an alternative is inserted. The
 * matrix tests use small hand-worked numbers in column-major order, with the translation in
 * elements 12 to 14.
 */
#include "brenvik/game/world/sim_types.hpp"

#include <gtest/gtest.h>

#include "brenvik/game/world/mat4d.hpp"

namespace brenvik::game {
namespace {

TEST(SimTypes, DebugTextsOfIdsCausesAndTargets) {
  // A type without fields prints its bare name, a whole float keeps one decimal (1.0), and an
  // optional prints as None or Some(...).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {debug_text(CarId{17}), "CarId(17)"},
      {debug_text(PedId{3}), "PedId(3)"},
      {debug_text(HurtCause{hurt::PlayerCar{12.5f}}), "PlayerCar { speed: 12.5 }"},
      {debug_text(HurtCause{hurt::PlayerShot{}}), "PlayerShot"},
      {debug_text(HurtCause{hurt::TrafficCar{1.0f}}), "TrafficCar { speed: 1.0 }"},
      {debug_text(HitTarget{hit_target::Car{CarId{4}}}), "Car(CarId(4))"},
      {debug_text(HitTarget{hit_target::Player{}}), "Player"},
      {debug_text(HitTarget{hit_target::Model{9}}), "Model(9)"},
      {debug_text(BarkKind::KnockedDown), "KnockedDown"},
      {debug_text(BarkKind::MoveOn), "MoveOn"},
      {debug_text(Crime::RecklessDriving), "RecklessDriving"},
      {debug_text(Crime::PlayerBark), "PlayerBark"},
      {debug_text(BrenvikCarEvent::Released), "Released"},
      {debug_text(SegmentKind{segment_kind::Connector{1, 2}}), "Connector { from: 1, to: 2 }"},
      {debug_text(CarOrder{CarId{2}, 3, std::nullopt}), "CarOrder { car: CarId(2), damage: 3, doors: None }"},
      {debug_text(CarOrder{CarId{2}, 0, std::pair{true, false}}),
       "CarOrder { car: CarId(2), damage: 0, doors: Some((true, false)) }"},
      {debug_text(PedAnimKind{anim_kind::Idle{IdleKind::Yawn}}), "Idle(Yawn)"},
      {debug_text(PedAnimKind{anim_kind::CarClip{5, true, false}}), "CarClip { clip: 5, mirror: true, limp: false }"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(SimTypes, EventsPrintFieldsInDeclarationOrder) {
  // PlayerMelee has no fields, so even nested inside the event it prints without braces.
  const SimEvent hurt_event = sim_event::Hurt{PedId{7}, hurt::PlayerMelee{}, Vec3{1, 2.5f, -3}, true};
  EXPECT_EQ(debug_text(hurt_event),
            "Hurt { ped: PedId(7), cause: PlayerMelee, position: Vec3(1.0, 2.5, -3.0), killed: true }");
  const SimEvent sound = sim_event::Sound{PedId{1}, "SCREAM", Vec3{}};
  EXPECT_EQ(debug_text(sound), "Sound { ped: PedId(1), id: \"SCREAM\", position: Vec3(0.0, 0.0, 0.0) }");
  // Pins Sound as the eighth alternative of SimEvent, counting from 0.
  EXPECT_EQ(sound.index(), 7u);
}

TEST(SimTypes, ActivityVariantsInOrderAndDiveFieldsShared) {
  EXPECT_EQ(PedActivity{activity::Knocked{}}.index(), 16u);
  EXPECT_EQ(PedActivity{activity::Down{}}.index(), 17u);
  EXPECT_EQ(PedActivity{activity::Dead{}}.index(), 22u);
  // With Dead at index 22, a size of 23 also proves that Dead is the last alternative.
  EXPECT_EQ(std::variant_size_v<PedActivity>, 23u);
  EXPECT_EQ(std::variant_size_v<PedAnimKind>, 13u);
  EXPECT_EQ(static_cast<int>(BarkKind::MoveOn), 15);
  EXPECT_EQ(debug_text(PedActivity{activity::Dive{true, 0.5f}}), debug_text(CrossPace{cross_pace::Dive{true, 0.5f}}));
  EXPECT_EQ(debug_text(PedActivity{activity::Curious{Vec3{}, 1, false, 2.0f}}),
            "Curious { at: Vec3(0.0, 0.0, 0.0), stop: 1.0, car: false, watch: Some(2.0) }");
  // Both hold the same value 1, so only the alternative tells them apart.
  EXPECT_NE(PedActivity{activity::Knocked{1}}, PedActivity{activity::Down{1}});
}

TEST(ChainTransform, ZeroPivotKeepsTheMatrixAndAPivotConjugates) {
  // A quarter turn about z that takes x to y and y to -x, followed by a translation of (5, 6, 7).
  Mat4f m{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  Mat4f same = m;
  chain_transform(same, Vec3{});
  EXPECT_EQ(same, m);
  // Rotation R and translation t about pivot o: the translation becomes R o + t - o.
  Mat4f pivoted = m;
  // R turns the pivot (1, 0, 0) into (0, 1, 0), so the translation becomes (0 + 5 - 1, 1 + 6 - 0,
  // 7) = (4, 7, 7).
  chain_transform(pivoted, Vec3{1, 0, 0});
  EXPECT_FLOAT_EQ(pivoted[12], 0 + 5 - 1);
  EXPECT_FLOAT_EQ(pivoted[13], 1 + 6);
  EXPECT_FLOAT_EQ(pivoted[14], 7);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pivoted[i], m[i]);
}

TEST(ChainTransform, ProductIsColumnByColumn) {
  const Mat4d a{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 1, 1, 1};
  // The last column of b is (2, 2, 2, 1), which a scales to (2, 4, 6) and then moves by 1 to (3,
  // 5, 7). Multiplied the other way round, that column would be (2, 2, 2, 2), so the test also
  // fixes the operand order.
  const Mat4d b{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 1};
  const Mat4d ab = mat4d_mul(a, b);
  EXPECT_EQ((std::array<double, 4>{ab[0], ab[1], ab[2], ab[3]}), (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_EQ((std::array<double, 4>{ab[12], ab[13], ab[14], ab[15]}), (std::array<double, 4>{3, 5, 7, 1}));
}

}  // namespace
}  // namespace brenvik::game
