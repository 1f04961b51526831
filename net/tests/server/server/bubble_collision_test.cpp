// The bubbles' collision queries on the generated city (a flat floor at height 0 over 6 km),
// with floating frames: one tile stream at (0, 0) loaded around (250, 250) and one at (2048, 0)
// loaded around the frame's (52.5, 250); bubbles 1 and 2 at (2048, 0), bubble 3 at (4096, 0)
// without a stream, bubble 9 gone.
#include "brenvik/net/server/server/bubble_collision.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "brenvik/multisim/streams.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/sim/frame/point_queries.hpp"
#include "../server_discs.hpp"

namespace brenvik::net::server {
namespace {

multisim::MultisimWorld& generated_city() {
  static multisim::MultisimWorld world = [] {
    multisim::WorldOptions options;
    options.police_on = false;
    auto built = multisim::build_multisim_world(test::open_disc_fs(test::generated_city_image()), options);
    EXPECT_TRUE(built) << built.error().full();
    EXPECT_TRUE(multisim::floating_frames_on(*built));
    return std::move(*built);
  }();
  world.streams.clear();
  const multisim::FocusByOrigin focus{{{0, 0}, {{250, 0, 250}}}, {{2048, 0}, {{52.5f, 0, 250}}}};
  multisim::update_frame_streams(world.streams, *world.template_world, focus);
  EXPECT_EQ(world.streams.size(), 2u);
  world.bubble_map.clear();
  for (const auto& [id, x] : {std::pair{1u, 2048}, {2u, 2048}, {3u, 4096}}) world.bubble_map[id].origin_x = x;
  return world;
}

const sim::StreamedWorld& stream_at(const multisim::MultisimWorld& world, std::int32_t x) {
  for (const multisim::FrameStream& stream : world.streams)
    if (stream.origin_x == x && stream.origin_z == 0) return stream.world;
  ADD_FAILURE() << "no stream at " << x;
  return world.streams.front().world;
}

constexpr Vec3 down{0, -1, 0};

struct QueryCase {
  const char* name;
  std::uint32_t bubble;
  Vec3 point;  // world metres
  GroundHeight ground;
  RayHit ray;  // straight down, at most 10 m
  std::function<void(multisim::MultisimWorld&)> change = [](multisim::MultisimWorld&) {};
};

TEST(BubbleCollision, PointsAreAskedInTheFrameOfTheBubblesStream) {
  const QueryCase cases[] = {
      {"x 2100.5 in a bubble at 2048 is asked at 52.5", 1, {2100.5f, 3, 250}, {true, 0}, {true, 3}},
      {"the other bubble of that origin", 2, {2100.5f, 3, 250}, {true, 0}, {true, 3}},
      {"beyond that stream's tiles", 1, {250, 3, 250}, {}, {}},
      {"a gone bubble: the stream at (0, 0)", 9, {250, 3, 250}, {true, 0}, {true, 3}},
      {"a gone bubble: positions as they are", 9, {2100.5f, 3, 250}, {}, {}},
      {"an origin without a stream", 3, {4100.5f, 3, 250}, {}, {}},
      {"a gone bubble without a stream at (0, 0)", 9, {250, 3, 250}, {}, {},
       [](multisim::MultisimWorld& w) { std::erase_if(w.streams, [](const auto& s) { return s.origin_x == 0; }); }},
      {"below the floor", 1, {2100.5f, -1, 250}, {}, {}},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    multisim::MultisimWorld& world = generated_city();
    c.change(world);
    const BubbleCollision collision(world, c.bubble);
    EXPECT_EQ(collision.bubble_ground_height(c.point), c.ground);
    EXPECT_EQ(collision.bubble_raycast(c.point, down, 10), c.ray);
    // The path step's view of the same answers.
    const MotionQueries& queries = collision;
    EXPECT_EQ(queries.ground_height(c.point), c.ground.found ? std::optional(c.ground.height) : std::nullopt);
    EXPECT_EQ(queries.segment_cast(c.point, down, 10), c.ray.hit ? std::optional(c.ray.distance) : std::nullopt);
  }
}

TEST(BubbleCollision, TheStreamAnswersAtTheMovedPointWithTheHeightUnchanged) {
  multisim::MultisimWorld& world = generated_city();
  const sim::StreamedWorld& stream = stream_at(world, 2048);
  // The stream itself knows the floor at the frame's 52.5 and nothing at 2100.5.
  ASSERT_EQ(sim::ground_height_at(stream, {52.5f, 3, 250}, 0), 0.0f);
  ASSERT_FALSE(sim::ground_height_at(stream, {2100.5f, 3, 250}, 0));
  const BubbleCollision collision(world, 1);
  EXPECT_EQ(collision.bubble_ground_height({2100.5f, 3, 250}), (GroundHeight{true, 0}));
  // A ray shorter than the way down misses; one sideways over the floor too.
  EXPECT_FALSE(collision.bubble_raycast({2100.5f, 3, 250}, down, 2).hit);
  EXPECT_FALSE(collision.bubble_raycast({2100.5f, 3, 250}, {1, 0, 0}, 50).hit);
  EXPECT_EQ(collision.bubble_raycast({2100.5f, 7.5f, 250}, down, 10), (RayHit{true, 7.5f}));
}

}  // namespace
}  // namespace brenvik::net::server
