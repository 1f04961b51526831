/*
 * Checks the stream list that gives each distinct frame origin one streamed world, and the
 * conversion and screening of the player motion whose positions become focus points. Bubbles and
 * views are first gathered into focus points by origin; the update then keeps a stream whose
 * origin is still wanted, moves a spare one that is near enough, or clones the template, and drops
 * what is left over. Tests tell these outcomes apart by the returned counts and by the tiles
 * loaded. The list carries over from one update to the next, so the order of the updates inside a
 * test matters.
 */
#include "brenvik/multisim/streams.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "brenvik/core/log.hpp"
#include "sample_disc.hpp"

namespace brenvik::multisim {
namespace {

// Built on the first call and then shared. Tests take it as const and load tiles into clones of
// it, so one test's loads do not show up in another's streams.
const sim::StreamedWorld& sample_template() {
  static const sim::StreamedWorld world = [] {
    auto made = sim::new_streamed_world(test::sample_disc(), 600);
    EXPECT_TRUE(made) << made.error().full();
    return std::move(*made);
  }();
  return world;
}

// Groups come out in the container's own order, and the comparisons below depend on that order as
// well as on the contents.
std::vector<std::uint32_t> loaded_groups(const sim::StreamedWorld& world) {
  std::vector<std::uint32_t> out;
  for (const auto& [group, sections] : world.loaded) out.push_back(group);
  return out;
}

PlayerView at(float x, float y, float z) {
  PlayerView v;
  v.position = {x, y, z};
  return v;
}

// One stream at (0, 0) with the city loaded around a player at the world's centre.
std::vector<FrameStream> streams_around_the_centre() {
  // An empty list has no spare to move, so the stream must be a clone. The two expectations
  // establish the starting point for the tests that later expect zero loads or a move.
  std::vector<FrameStream> streams;
  const auto counts = update_frame_streams(streams, sample_template(), FocusByOrigin{{{0, 0}, {{0, 0, 0}}}});
  EXPECT_EQ(counts.cloned, 1u);
  EXPECT_GT(counts.loads, 0u);
  return streams;
}

TEST(Streams, FocusPointsAreGatheredByOriginBubblesInIdOrder) {
  const std::vector<BubbleFrame> bubbles = {{1, {0, 0}}, {2, {4096, 0}}, {3, {0, 0}}, {4, {-2048, 2048}}};
  const PlayerViews views = {{1, {at(1, 2, 3), at(4, 5, 6)}}, {2, {at(7, 8, 9)}}, {3, {at(-1, 0, -1)}}};
  const FocusByOrigin focus = focus_by_origin(bubbles, views);
  // Bubbles 1 and 3 share (0, 0), so bubble 3's point follows bubble 1's two. The origins
  // themselves are sorted by x, which puts bubble 4's first.
  const FocusByOrigin expected = {
      {{-2048, 2048}, {}},  // a bubble without views still has its origin
      {{0, 0}, {{1, 2, 3}, {4, 5, 6}, {-1, 0, -1}}},
      {{4096, 0}, {{7, 8, 9}}},
  };
  EXPECT_EQ(focus, expected);
  EXPECT_TRUE(focus_by_origin({}, views).empty());
}

TEST(Streams, TwoBubblesWithOneOriginShareOneStream) {
  std::vector<FrameStream> streams;
  const std::vector<BubbleFrame> bubbles = {{1, {0, 0}}, {2, {0, 0}}};
  const PlayerViews views = {{1, {at(-40, 0, -40)}}, {2, {at(40, 0, 40)}}};
  // Two bubbles and two points still count as one clone and one update, because the work is done
  // per origin.
  const auto counts = update_frame_streams(streams, sample_template(), focus_by_origin(bubbles, views));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(counts.cloned, 1u);
  EXPECT_EQ(counts.updated, 1u);
  EXPECT_EQ(loaded_groups(streams[0].world), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(Streams, ASpareStreamWithin8192MetresMovesWithItsTiles) {
  // 8192 m is itself still near enough, in both directions; 4096 m lies well inside the limit.
  for (const std::int32_t x : {4096, 8192, -8192}) {
    SCOPED_TRACE(x);
    auto streams = streams_around_the_centre();
    const auto before = loaded_groups(streams[0].world);
    const std::uint64_t generation = streams[0].world.generation;
    // The bubble's frame moved; its player still stands at the world's centre.
    const auto counts = update_frame_streams(
        streams, sample_template(), FocusByOrigin{{{x, 0}, {{-float(x), 0, 0}}}});
    // With x = 4096 the player's local -4096 plus the origin gives world 0, the same place as
    // before, so the tiles already loaded are exactly the ones needed.
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(counts.cloned, 0u);
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(counts.loads, 0u);  // nothing loaded again
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].origin_x, x);
    EXPECT_EQ(streams[0].world.origin, (sim::FrameOrigin{x, 0}));
    EXPECT_EQ(loaded_groups(streams[0].world), before);
    // The groups are the same but their frame is not, so a move has to raise the generation even
    // though nothing was loaded.
    EXPECT_GT(streams[0].world.generation, generation);
  }
}

TEST(Streams, AFrameBeyond8192MetresGetsAFreshCloneAndTheOldStreamIsDropped) {
  auto streams = streams_around_the_centre();
  // The player is at world 0 again (12288 - 12288), so the tiles wanted are those the old stream
  // holds; the loads counted below show that they are not taken over.
  const auto counts =
      update_frame_streams(streams, sample_template(), FocusByOrigin{{{12288, 0}, {{-12288, 0, 0}}}});
  EXPECT_EQ(counts.moved, 0u);
  EXPECT_EQ(counts.cloned, 1u);
  EXPECT_EQ(counts.dropped, 1u);
  EXPECT_GT(counts.loads, 0u);  // the clone loads the tiles afresh
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].origin_x, 12288);
  EXPECT_EQ(streams[0].world.origin, (sim::FrameOrigin{12288, 0}));
  // 8192 on one axis and 8193 on the other is too far.
  const auto diagonal =
      update_frame_streams(streams, sample_template(), FocusByOrigin{{{12288 + 8192, 10240}, {{0, 0, 0}}}});
  // The stream now stands at (12288, 0). The new origin is 8192 m away in x, which alone would
  // allow a move, and 10240 m away in z, which rules it out.
  EXPECT_EQ(diagonal.moved, 0u);
  EXPECT_EQ(diagonal.cloned, 1u);
}

TEST(Streams, KeptStreamsStayAndEachSpareMovesOnce) {
  auto streams = streams_around_the_centre();
  // (0, 0) is still wanted here, so its stream is no spare and (2048, 0) has to be cloned although
  // it is near.
  update_frame_streams(streams, sample_template(), FocusByOrigin{{{0, 0}, {{0, 0, 0}}}, {{2048, 0}, {{-2048, 0, 0}}}});
  ASSERT_EQ(streams.size(), 2u);
  // (0, 0) is given up for (-2048, 0) and (4096, 0): the spare at (0, 0) goes to the first in
  // map order, the other is cloned; (2048, 0) stays.
  const auto counts = update_frame_streams(
      streams, sample_template(),
      FocusByOrigin{{{-2048, 0}, {{2048, 0, 0}}}, {{2048, 0}, {{-2048, 0, 0}}}, {{4096, 0}, {{-4096, 0, 0}}}});
  EXPECT_EQ(counts.moved, 1u);
  EXPECT_EQ(counts.cloned, 1u);
  EXPECT_EQ(counts.dropped, 0u);
  ASSERT_EQ(streams.size(), 3u);
  // Kept streams come first, then the moved one, then the clone: the list goes from 0, 2048 to
  // 2048, -2048, 4096. An index into it therefore does not survive an update.
  EXPECT_EQ(streams[0].origin_x, 2048);
  EXPECT_EQ(streams[1].origin_x, -2048);
  EXPECT_EQ(streams[2].origin_x, 4096);
  // The origin is stored both beside the world and inside it, and the two must agree whether the
  // stream was kept, moved or cloned.
  for (const FrameStream& s : streams) EXPECT_EQ(s.world.origin, (sim::FrameOrigin{s.origin_x, s.origin_z}));
}

TEST(Streams, AStreamWithoutFocusPointsIsNotUpdatedAndNoBubblesDropEveryStream) {
  auto streams = streams_around_the_centre();
  // An origin listed with no points still claims its stream: (0, 0) keeps its tiles, and (2048,
  // 2048) gets a clone that loads nothing.
  const auto idle = update_frame_streams(streams, sample_template(), FocusByOrigin{{{0, 0}, {}}, {{2048, 2048}, {}}});
  EXPECT_EQ(idle.updated, 0u);
  EXPECT_EQ(idle.cloned, 1u);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_FALSE(streams[0].world.loaded.empty());  // kept as it was
  EXPECT_TRUE(streams[1].world.loaded.empty());
  EXPECT_EQ(streams[1].world.loads_started, 0u);

  // An empty map wants no origin at all, so both streams are spare with nowhere to go.
  const auto none = update_frame_streams(streams, sample_template(), {});
  EXPECT_EQ(none.dropped, 2u);
  EXPECT_TRUE(streams.empty());
}

TEST(Streams, AStreamThatCannotMoveIsReplacedByAClone) {
  // Warnings have to pass the filter, or the sink below would not catch the message.
  core::log::set_filter(core::log::parse_filter("warn", core::log::Level::warn));
  // A stream off the 4 m collision cells cannot move by whole cells to a grid origin.
  std::vector<FrameStream> streams;
  // Placed by hand at x = 2. The shift to 2048 is 2046 m, or 511.5 cells of 4 m, so the distance
  // is within reach and only the cell rule prevents the move.
  streams.push_back({2, 0, sim::clone_streamed_world(sample_template(), 2, 0)});
  core::log::CaptureSink sink;
  const auto counts = update_frame_streams(streams, sample_template(), FocusByOrigin{{{2048, 0}, {{-2048, 0, 0}}}});
  EXPECT_EQ(counts.moved, 0u);
  EXPECT_EQ(counts.cloned, 1u);
  EXPECT_EQ(counts.dropped, 1u);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].world.origin, (sim::FrameOrigin{2048, 0}));
  // The counts alone would look the same for a stream that was too far away; the message shows
  // that a move was tried and why it failed.
  EXPECT_TRUE(sink.contains(
      "multisim: the stream of (2, 0) m cannot move to (2048, 0) m: frame shift (2046, 0) m is not a whole number of 4 m "
      "collision cells"));
}

TEST(Streams, WithoutFloatingFramesTheOneStreamFollowsTheViewsAsTheyAre) {
  std::vector<FrameStream> streams;
  streams.push_back({0, 0, sim::clone_streamed_world(sample_template(), 0, 0)});
  // Without points the stream is neither updated nor loaded.
  EXPECT_EQ(update_single_stream(streams, {}).updated, 0u);
  EXPECT_TRUE(streams[0].world.loaded.empty());
  // A view keeps its coordinates: no frame conversion without floating frames.
  const PlayerView far = at(10000, 0, 10000);
  const std::vector<sim::FocusPoint> points = {{far.position.x, far.position.y, far.position.z}, {0, 0, 0}};
  const auto counts = update_single_stream(streams, points);
  EXPECT_EQ(counts.updated, 1u);
  EXPECT_GT(counts.loads, 0u);
  // These are the same groups that two points near the centre load, so the point at 10000 m adds
  // none and does not keep the other from loading its own.
  EXPECT_EQ(loaded_groups(streams[0].world), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST(PlayerMotion, ViewsMoveThePositionsIntoTheBubblesFrame) {
  PlayerMotion m;
  m.player_id = 9;
  m.position = {100, 3, -50};
  m.velocity = {1, 2, 3};
  m.camera_position = {90, 4, -60};
  m.camera_direction = {0, 0, 1};
  m.look = {1, 0, 0};
  // A position gains the old origin and loses the new one: x is 100 + 2048 - 4096 = -1948, and z
  // is -50 + 0 + 2048 = 1998.
  const PlayerView without_camera = view_in_frame(m, {2048, 0}, {4096, -2048});
  EXPECT_EQ(without_camera.position, (Vec3{100 - 2048, 3, -50 + 2048}));
  EXPECT_EQ(without_camera.camera_position, m.camera_position);  // absent: copied as it is
  // Velocities and directions do not depend on where the origin lies, so they must come through
  // unchanged.
  EXPECT_EQ(without_camera.velocity, m.velocity);
  m.has_camera = true;
  const PlayerView with_camera = view_in_frame(m, {2048, 0}, {4096, -2048});
  EXPECT_EQ(with_camera.camera_position, (Vec3{90 - 2048, 4, -60 + 2048}));
  EXPECT_EQ(with_camera.camera_direction, m.camera_direction);
  EXPECT_EQ(with_camera.look, m.look);
  EXPECT_EQ(with_camera.player_id, 9u);
}

TEST(PlayerMotion, NonFiniteValuesAndFarCoordinatesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    // A plain function pointer cannot carry captures, so NaN and infinity are passed in as
    // arguments.
    void (*change)(PlayerMotion&, float, float);
    bool acceptable;
  };
  // The limit of 2^25 = 33554432 is inclusive. Floats just above it are 4 apart, so 33554436 is
  // the nearest larger value that can be tested.
  const std::vector<Case> cases = {
      {"as sent", [](PlayerMotion&, float, float) {}, true},
      {"21,475 km out", [](PlayerMotion& m, float, float) { m.position.x = 21475000; }, true},
      {"at 2^25 m", [](PlayerMotion& m, float, float) { m.position.z = -33554432.0f; }, true},
      {"beyond 2^25 m", [](PlayerMotion& m, float, float) { m.position.z = 33554436.0f; }, false},
      {"a camera beyond 2^25 m", [](PlayerMotion& m, float, float) { m.camera_position.x = 4e7f; }, false},
      {"a NaN height", [](PlayerMotion& m, float n, float) { m.position.y = n; }, false},
      {"an infinite velocity", [](PlayerMotion& m, float, float i) { m.velocity.x = i; }, false},
      {"a NaN facing", [](PlayerMotion& m, float n, float) { m.facing.z = n; }, false},
      {"a NaN look", [](PlayerMotion& m, float n, float) { m.look.y = n; }, false},
      {"a NaN camera direction", [](PlayerMotion& m, float n, float) { m.camera_direction.x = n; }, false},
      {"an infinite car length", [](PlayerMotion& m, float, float i) { m.half_length = i; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerMotion m;
    // Each case starts from an acceptable motion and changes at most one field, so a refusal can
    // be traced to that field. The camera cases leave has_camera unset and are refused all the
    // same.
    m.position = {10, 0, 10};
    c.change(m, nan, inf);
    EXPECT_EQ(motion_acceptable(m), c.acceptable);
  }
}

}  // namespace
}  // namespace brenvik::multisim
