#include "world/bubble_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/game/combat/mod/combat_event.hpp"
#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/drive/car_route.hpp"
#include "brenvik/game/traffic/drive_cars/car_executor.hpp"
#include "brenvik/multisim/asset_cache.hpp"
#include "brenvik/sim/combat_world/combat_world.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "sample_disc.hpp"

namespace brenvik::multisim {
namespace {

constexpr float step_dt = 1.0f / 30.0f;

// Every car model read and parsed passes the drive-side mark once, so the mark counts loads.
std::atomic<int> job_model_loads{0};
void count_job_load(assets::BntModel&, std::string_view) { ++job_model_loads; }

const sim::StreamedWorld& job_template() {
  static const sim::StreamedWorld world = [] {
    auto made = sim::new_streamed_world(test::sample_disc(), 600);
    EXPECT_TRUE(made) << made.error().full();
    return std::move(*made);
  }();
  return world;
}

PlayerView walker(std::uint32_t id, Vec3 at, Vec3 velocity = {}) {
  PlayerView v;
  v.player_id = id;
  v.position = at;
  v.velocity = velocity;
  return v;
}

game::traffic::Obstacle obstacle(float x, std::uint8_t kind) { return {{x, 0, 0}, {}, 0.5f, 0.5f, kind}; }

game::CombatEvent hit_on(std::uint32_t target) {
  game::HitEvent hit;
  hit.target = target;
  hit.amount = 10;
  hit.direction = {0, 0, 1};
  hit.part = 1;
  return {game::combat_event::hit, hit};
}

// A world on the sample disc with bubbles made by hand: what the step would have set up before
// its jobs run.
class JobWorld {
 public:
  explicit JobWorld(bool on_frame_pool = false) {
    world.assets = test::sample_disc();
    auto bytes = assets::read_patched_file(world.assets, "cars/cars.csv");
    EXPECT_TRUE(bytes);
    auto rows = assets::parse_cars_csv(*bytes);
    EXPECT_TRUE(rows);
    world.asset_cache = std::make_shared<AssetCache>(world.assets, std::move(*rows), std::vector<std::string>{},
                                                     count_job_load);
    if (!on_frame_pool) world.executor = &serial;
  }

  Bubble& add(std::uint32_t id, FrameOrigin origin, bool traffic, bool peds) {
    Bubble bubble;
    bubble.combat = std::make_unique<sim::CombatWorld>(sim::new_combat_world({}));
    bubble.origin_x = origin.x;
    bubble.origin_z = origin.z;
    if (traffic) {
      auto made = sim::sim_traffic_setup(world.assets, {}, 600, nullptr);
      EXPECT_TRUE(made) << made.error().full();
      bubble.traffic = std::make_unique<sim::TrafficSim>(std::move(*made));
    }
    if (peds) {
      auto made = sim::ped_population_setup(world.assets, {}, nullptr);
      EXPECT_TRUE(made) << made.error().full();
      bubble.peds = std::make_unique<sim::PedSim>(std::move(*made));
    }
    return world.bubble_map.emplace(id, std::move(bubble)).first->second;
  }

  // The streams around `focus` (by origin), then the jobs.
  void step(const PlayerViews& views, const FocusByOrigin& focus) {
    update_frame_streams(world.streams, job_template(), focus);
    run_bubble_jobs(world, {views, {}, nullptr, step_dt});
  }

  MultisimWorld world;
  game::traffic::SerialExecutor serial;
};

TEST(BubbleJobs, CarsAndPedestriansAppearAroundAWalkingPlayer) {
  job_model_loads = 0;
  JobWorld jobs;
  Bubble& bubble = jobs.add(1, {0, 0}, true, true);
  std::size_t cars_most = 0, peds_most = 0;
  for (int tick = 0; tick < 20 * 30; ++tick) {
    const Vec3 at{-100 + 1.4f * tick * step_dt, 0, 0};
    jobs.step({{1, {walker(1, at, {1.4f, 0, 0})}}}, {{{0, 0}, {{at.x, at.y, at.z}}}});
    cars_most = std::max(cars_most, bubble.traffic->traffic.cars.size());
    peds_most = std::max(peds_most, bubble.peds->peds.peds.size());
  }
  EXPECT_GT(cars_most, 0u);
  EXPECT_GT(peds_most, 0u);
  EXPECT_GT(bubble.traffic->traffic.steps_total, 0u);
  // The models and actors came through the shared cache, each loaded once.
  EXPECT_GT(bubble.traffic->models_added, 0u);
  EXPECT_EQ(static_cast<std::size_t>(job_model_loads.exchange(0)), jobs.world.asset_cache->vehicle_count());
  EXPECT_GT(jobs.world.asset_cache->actor_count(), 0u);
  EXPECT_EQ(jobs.world.asset_cache->counts().actor_loads, jobs.world.asset_cache->actor_count());
  EXPECT_FALSE(bubble.peds->model_keys.empty());

  // A queued hit on a pedestrian reaches the pedestrian tick and is gone after the job.
  ASSERT_FALSE(bubble.peds->peds.peds.empty());
  const std::uint32_t ped = bubble.peds->peds.peds.front().id.value;
  bubble.ped_hits.push_back(hit_on(ped + game::ped_actor_base));
  bubble.hit_owners[ped + game::ped_actor_base] = 1;
  const Vec3 at{-100 + 1.4f * 20 * 30 * step_dt, 0, 0};
  jobs.step({{1, {walker(1, at)}}}, {{{0, 0}, {{at.x, at.y, at.z}}}});
  ASSERT_EQ(bubble.peds->hits.size(), 1u);
  EXPECT_EQ(bubble.peds->hits[0].ped.value, ped);
  EXPECT_TRUE(bubble.ped_hits.empty());
  EXPECT_TRUE(bubble.combat->events.empty());
  EXPECT_TRUE(bubble.hit_owners.empty());
}

// Every car's and pedestrian's state, the generators and the events of a bubble, for comparing
// two runs bit for bit.
std::uint64_t actors_hash(const Bubble& bubble) {
  std::uint64_t h = 1469598103934665603ull;
  const auto bytes = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  const auto value = [&](const auto& v) { bytes(&v, sizeof v); };
  const auto vec = [&](const Vec3& v) { value(v.x), value(v.y), value(v.z); };
  const game::traffic::TrafficState& traffic = bubble.traffic->traffic;
  for (const game::traffic::TrafficCar& car : traffic.cars) {
    value(car.id.value), value(car.s), value(car.v), value(car.lateral), value(car.committed), value(car.waiting);
    value(car.motion.index()), value(car.order.index()), value(car.honk_timer), value(car.stall_timer);
    vec(game::traffic::car_position(car));
    for (const auto id : car.route) value(id);
  }
  auto traffic_rng = traffic.rng;
  value(traffic_rng.next());
  value(bubble.traffic->events.size());
  const game::PedsState& peds = bubble.peds->peds;
  for (const game::Ped& p : peds.peds) {
    value(p.id.value), value(p.real), value(p.state.index()), value(p.heading), value(p.fear), value(p.vitals.health);
    vec(p.pos), vec(p.vel);
  }
  value(peds.rng.state);
  value(bubble.peds->events.size());
  return h;
}

struct CrowdedRun {
  std::uint64_t hash = 0;
  std::size_t most_cars = 0, most_peds = 0;
};

// Sixteen players looking about as they walk through one place for ten seconds, the bubble's
// passes split over the frame pool at every size or never.
CrowdedRun crowded_bubble_run(bool split) {
  JobWorld jobs(true);
  Bubble& bubble = jobs.add(1, {0, 0}, true, true);
  constexpr std::uint32_t never = std::numeric_limits<std::uint32_t>::max();
  bubble.traffic->traffic.split_speed_pass_at = split ? 0 : never;
  bubble.peds->peds.split_brain_at = split ? 0 : never;
  CrowdedRun run;
  for (int tick = 0; tick < 10 * 30; ++tick) {
    std::vector<PlayerView> views;
    const float t = static_cast<float>(tick) * step_dt;
    for (std::uint32_t k = 0; k < 16; ++k) {
      const float a = 0.2f * t + 0.4f * static_cast<float>(k);
      PlayerView v = walker(k + 1, {-100 + 1.4f * t + 8 * std::cos(a), 0, 8 * std::sin(a)}, {1.4f, 0, 0});
      v.has_look = true;
      v.look = {std::cos(1.1f * t + static_cast<float>(k)), 0, std::sin(1.1f * t + static_cast<float>(k))};
      views.push_back(v);
    }
    const Vec3 at = views.front().position;
    jobs.step({{1, views}}, {{{0, 0}, {{at.x, at.y, at.z}}}});
    run.most_cars = std::max(run.most_cars, bubble.traffic->traffic.cars.size());
    run.most_peds = std::max(run.most_peds, bubble.peds->peds.peds.size());
  }
  run.hash = actors_hash(bubble);
  return run;
}

TEST(BubbleJobs, ACrowdedBubbleSplitOverThePoolStepsItsActorsAsOneThreadDoes) {
  const CrowdedRun one_thread = crowded_bubble_run(false);
  const CrowdedRun split = crowded_bubble_run(true);
  EXPECT_EQ(split.hash, one_thread.hash);
  EXPECT_GT(one_thread.most_cars, 8u);
  EXPECT_GT(one_thread.most_peds, 16u);
}

TEST(BubbleJobs, TheJobsAreHandedOutLongestFirstByTheirLastTime) {
  struct Case {
    std::vector<double> seconds;
    std::vector<std::size_t> order;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{0.001}, {0}},
      {{0.001, 0.003, 0.002}, {1, 2, 0}},
      {{0.002, 0.003, 0.002, 0.003}, {1, 3, 0, 2}},  // equal times keep their order
      {{0, 0.004, 0}, {1, 0, 2}},                    // new bubbles (no job yet) after the timed ones
  };
  for (const Case& c : cases) EXPECT_EQ(longest_first(c.seconds), c.order) << c.seconds.size();

  // Each job times itself for the next step's order.
  JobWorld jobs;
  PlayerViews views;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    jobs.add(id, {0, 0}, false, false).job_seconds = 100.0;
    views[id] = {walker(id, {10.0f * static_cast<float>(id), 0, 0})};
  }
  jobs.step(views, {{{0, 0}, {{0, 0, 0}}}});
  for (const auto& [id, bubble] : jobs.world.bubble_map) {
    EXPECT_GT(bubble.job_seconds, 0.0) << id;
    EXPECT_LT(bubble.job_seconds, 100.0) << id;
  }
}

// Three bubbles of one frame with their own walkers, stepped for five seconds on one thread with
// the jobs longest first or in bubble order. Before each step the bubbles' last job times are set
// so that bubble 3 is the longest and bubble 1 the shortest: longest first runs them in reverse
// bubble order. Each bubble's actors as a hash, and the order the jobs ran in at every step.
struct OrderedRun {
  std::vector<std::uint64_t> hashes;
  std::vector<std::vector<std::uint32_t>> turns;  // per step: each bubble's place in the order run
  std::vector<std::size_t> most_cars, most_peds;
};

OrderedRun ordered_jobs_run(bool longest_first) {
  JobWorld jobs;  // the serial executor: the order handed out is the order run
  jobs.world.longest_jobs_first = longest_first;
  for (std::uint32_t id = 1; id <= 3; ++id) jobs.add(id, {0, 0}, true, true);
  OrderedRun run;
  run.most_cars.assign(3, 0);
  run.most_peds.assign(3, 0);
  for (int tick = 0; tick < 5 * 30; ++tick) {
    PlayerViews views;
    FocusByOrigin focus;
    for (std::uint32_t id = 1; id <= 3; ++id) {
      const float t = static_cast<float>(tick) * step_dt;
      const Vec3 at{-150 + 100.0f * static_cast<float>(id) + 1.4f * t, 0, 0};
      views[id] = {walker(id, at, {1.4f, 0, 0})};
      focus[{0, 0}].push_back({at.x, at.y, at.z});
    }
    for (auto& [id, bubble] : jobs.world.bubble_map) bubble.job_seconds = static_cast<double>(id);
    jobs.step(views, focus);
    std::vector<std::uint32_t>& turns = run.turns.emplace_back();
    for (const auto& [id, bubble] : jobs.world.bubble_map) {
      turns.push_back(bubble.job_turn);
      run.most_cars[id - 1] = std::max(run.most_cars[id - 1], bubble.traffic->traffic.cars.size());
      run.most_peds[id - 1] = std::max(run.most_peds[id - 1], bubble.peds->peds.peds.size());
    }
  }
  for (const auto& [id, bubble] : jobs.world.bubble_map) run.hashes.push_back(actors_hash(bubble));
  return run;
}

TEST(BubbleJobs, JobsHandedOutLongestFirstStepEachBubbleAsInBubbleOrder) {
  const OrderedRun in_order = ordered_jobs_run(false);
  const OrderedRun longest = ordered_jobs_run(true);
  ASSERT_EQ(in_order.turns.size(), 150u);
  ASSERT_EQ(longest.turns.size(), 150u);
  for (std::size_t tick = 0; tick < in_order.turns.size(); ++tick) {
    EXPECT_EQ(in_order.turns[tick], (std::vector<std::uint32_t>{0, 1, 2})) << tick;
    EXPECT_EQ(longest.turns[tick], (std::vector<std::uint32_t>{2, 1, 0})) << tick;
  }
  ASSERT_EQ(in_order.hashes.size(), 3u);
  EXPECT_EQ(longest.hashes, in_order.hashes);
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_GT(in_order.most_cars[b], 0u) << b;
    EXPECT_GT(in_order.most_peds[b], 0u) << b;
  }
  // The bubbles' walkers differ, and so do their actors: a job stepping another bubble's views
  // shows in the hashes.
  EXPECT_NE(in_order.hashes[0], in_order.hashes[1]);
  EXPECT_NE(in_order.hashes[1], in_order.hashes[2]);
  EXPECT_NE(in_order.hashes[0], in_order.hashes[2]);
}

TEST(BubbleJobs, ABubbleWithoutViewsOrWithoutAStreamAtItsOriginIsSkippedUntouched) {
  JobWorld jobs;
  // 1 is stepped; 2 has no views; 3 has views but no stream at its origin.
  for (const auto& [id, origin] : std::vector<std::pair<std::uint32_t, FrameOrigin>>{{1, {0, 0}}, {2, {0, 0}}, {3, {4096, 0}}}) {
    Bubble& b = jobs.add(id, origin, true, false);
    b.asset_requests.vehicle_models = {"BUS01"};  // a spelling the traffic itself never asks for
    b.asset_requests.actors = {"cast/genericmale.bnt"};
    b.ped_hits.push_back(hit_on(game::ped_actor_base + 7));
    b.hit_owners[game::ped_actor_base + 7] = id;
    b.focus_points.push_back(obstacle(3, 5));
  }
  const PlayerViews views = {{1, {walker(1, {0, 0, 0})}}, {3, {walker(3, {0, 0, 0})}}};
  jobs.step(views, {{{0, 0}, {{0, 0, 0}}}});
  ASSERT_EQ(jobs.world.streams.size(), 1u);

  const Bubble& stepped = jobs.world.bubble_map.at(1);
  EXPECT_GT(stepped.traffic->traffic.steps_total, 0u);
  EXPECT_EQ(stepped.traffic->models_added, 1u);  // the pending bus, taken at the start of the tick
  EXPECT_TRUE(std::ranges::find(stepped.asset_requests.vehicle_models, "BUS01") ==
              stepped.asset_requests.vehicle_models.end());
  EXPECT_FALSE(stepped.asset_requests.vehicle_models.empty());  // what the tick asked for waits
  EXPECT_EQ(stepped.asset_requests.actors, std::vector<std::string>{"cast/genericmale.bnt"});  // no pedestrians to take it
  EXPECT_TRUE(stepped.ped_hits.empty());
  EXPECT_TRUE(stepped.hit_owners.empty());
  EXPECT_EQ(stepped.focus_points.size(), 1u);  // copied, not taken

  for (const std::uint32_t id : {2u, 3u}) {
    SCOPED_TRACE(id);
    const Bubble& b = jobs.world.bubble_map.at(id);
    EXPECT_EQ(b.traffic->traffic.steps_total, 0u);
    EXPECT_EQ(b.traffic->models_added, 0u);
    EXPECT_TRUE(b.traffic->requested_models.empty());
    EXPECT_EQ(b.asset_requests.vehicle_models, std::vector<std::string>{"BUS01"});
    EXPECT_EQ(b.asset_requests.actors, std::vector<std::string>{"cast/genericmale.bnt"});
    EXPECT_EQ(b.ped_hits.size(), 1u);
    EXPECT_EQ(b.hit_owners.size(), 1u);
    EXPECT_TRUE(b.combat->events.empty());
  }
  EXPECT_EQ(jobs.world.asset_cache->counts().actor_loads, 0u);
}

TEST(BubbleJobs, ABubbleWithoutTrafficStillDropsItsHitsAndEmptiesItsHitOwners) {
  struct Case {
    bool peds;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.peds ? "pedestrians only" : "neither simulation");
    JobWorld jobs;
    Bubble& b = jobs.add(1, {0, 0}, false, c.peds);
    b.asset_requests.vehicle_models = {"BUS01"};
    b.asset_requests.actors = {"cast/nobody.bnt"};
    b.ped_hits.push_back(hit_on(game::ped_actor_base + 7));
    b.hit_owners[game::ped_actor_base + 7] = 1;
    jobs.step({{1, {walker(1, {0, 0, 0})}}}, {{{0, 0}, {{0, 0, 0}}}});
    EXPECT_TRUE(b.ped_hits.empty());
    EXPECT_TRUE(b.combat->events.empty());
    EXPECT_TRUE(b.hit_owners.empty());
    // No traffic tick took the car model; the actor went to the pedestrian tick when there was one.
    EXPECT_EQ(b.asset_requests.vehicle_models, std::vector<std::string>{"BUS01"});
    EXPECT_EQ(std::ranges::count(b.asset_requests.actors, "cast/nobody.bnt"), c.peds ? 0 : 1);
    EXPECT_EQ(jobs.world.asset_cache->counts().actor_loads, c.peds ? 1u : 0u);
  }
}

TEST(BubbleJobs, ThePoliceRunInABubbleWithTrafficWhileThePoliceAreOn) {
  struct Case {
    bool traffic, police_on, runs;
  };
  for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << "traffic " << c.traffic << ", police " << c.police_on);
    JobWorld jobs;
    jobs.world.options.police_on = c.police_on;
    Bubble& b = jobs.add(1, {0, 0}, c.traffic, false);
    b.hit_owners[game::ped_actor_base + 7] = 1;
    jobs.step({{1, {walker(4, {0, 0, 0})}}}, {{{0, 0}, {{0, 0, 0}}}});
    EXPECT_EQ(b.police.contains(4), c.runs);  // the update makes a joiner's record
    EXPECT_EQ(b.police.size(), c.runs ? 1u : 0u);
    EXPECT_TRUE(b.hit_owners.empty());
  }
}

TEST(BubbleJobs, AViewBecomesThePolicesPlayer) {
  PlayerView view = walker(3, {1, 2, 3}, {4, 0, 0});
  view.driving = true;
  view.facing = {0, 0, -1};
  view.has_look = true;
  view.look = {1, 0, 0};
  PolicePlayer player = police_player(view);
  EXPECT_EQ(player.player_id, 3u);
  EXPECT_EQ(player.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(player.velocity, (Vec3{4, 0, 0}));
  EXPECT_TRUE(player.in_car);
  EXPECT_EQ(player.car_facing, (Vec3{0, 0, -1}));
  EXPECT_EQ(player.aim, (std::optional<game::PoliceCamera>{{{1, 2, 3}, {1, 0, 0}}}));  // no camera: from the player
  view.has_camera = true;
  view.camera_position = {1, 4, 0};
  EXPECT_EQ(police_player(view).aim, (std::optional<game::PoliceCamera>{{{1, 4, 0}, {1, 0, 0}}}));
  view.has_look = false;
  view.driving = false;
  player = police_player(view);
  EXPECT_FALSE(player.aim);
  EXPECT_FALSE(player.in_car);
}

TEST(BubbleJobs, TwoBubblesAskingForOneModelLoadItOnce) {
  job_model_loads = 0;
  JobWorld jobs(true);  // side by side on the frame pool
  Bubble& a = jobs.add(1, {0, 0}, true, false);
  Bubble& b = jobs.add(2, {0, 0}, true, false);
  const PlayerViews views = {{1, {walker(1, {-20, 0, 0})}}, {2, {walker(2, {20, 0, 0})}}};
  for (int tick = 0; tick < 3; ++tick) jobs.step(views, {{{0, 0}, {{-20, 0, 0}, {20, 0, 0}}}});
  const std::size_t models = jobs.world.asset_cache->vehicle_count();
  ASSERT_GT(models, 0u);
  EXPECT_EQ(a.traffic->models_added, models);
  EXPECT_EQ(b.traffic->models_added, models);
  EXPECT_EQ(static_cast<std::size_t>(job_model_loads.exchange(0)), models);
  EXPECT_GT(a.traffic->traffic.steps_total, 0u);
  EXPECT_EQ(a.traffic->traffic.steps_total, b.traffic->traffic.steps_total);
}

TEST(BubbleJobs, TheTrafficGetsThePedestriansRecordsThenAtMost256FocusPoints) {
  Bubble bubble;
  for (int i = 0; i < 300; ++i) bubble.focus_points.push_back(obstacle(static_cast<float>(i), 5));
  // Without pedestrians: the focus points alone, the first 256.
  auto list = traffic_focus_list(bubble);
  ASSERT_EQ(list.size(), focus_point_limit);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], bubble.focus_points[i]) << i;

  bubble.peds = std::make_unique<sim::PedSim>();
  bubble.peds->obstacles = {obstacle(-1, 2), obstacle(-2, 4)};
  list = traffic_focus_list(bubble);
  ASSERT_EQ(list.size(), 2 + focus_point_limit);
  EXPECT_EQ(list[0], obstacle(-1, 2));
  EXPECT_EQ(list[1], obstacle(-2, 4));
  for (std::size_t i = 0; i < focus_point_limit; ++i) EXPECT_EQ(list[2 + i], bubble.focus_points[i]) << i;
  EXPECT_EQ(bubble.focus_points.size(), 300u);  // never cleared

  bubble.focus_points.resize(3);
  EXPECT_EQ(traffic_focus_list(bubble).size(), 5u);
}

TEST(BubbleJobs, AViewBecomesTheTicksPlayerRecord) {
  PlayerView walking = walker(4, {1, 2, 3}, {0.5f, 0, 1});
  walking.half_length = 2;  // ignored on foot
  sim::FocusItem item = focus_item(walking);
  EXPECT_EQ(item.in_car, 0u);
  EXPECT_EQ(item.car_position, Vec3{});
  EXPECT_EQ(item.car_half_length, 0);
  EXPECT_FALSE(item.camera);
  EXPECT_EQ(item.car, nullptr);
  EXPECT_EQ(item.viewer, 4u);
  EXPECT_EQ(item.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(item.velocity, (Vec3{0.5f, 0, 1}));
  EXPECT_EQ(item.player.presence, 0u);  // present, not aiming
  EXPECT_EQ(item.player.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(item.player.aim_origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(item.flag, 0);

  PlayerView driving = walker(5, {10, 0, 20}, {8, 0, 0});
  driving.driving = true;
  driving.half_length = 2.2f;
  driving.half_width = 0.9f;
  driving.has_camera = true;
  driving.camera_position = {10, 3, 14};
  driving.camera_direction = {0, 0, 1};
  driving.has_look = true;
  driving.look = {1, 0, 0};
  driving.flag_b = true;
  item = focus_item(driving);
  EXPECT_EQ(item.in_car, 1u);
  EXPECT_TRUE(item.driving());
  EXPECT_EQ(item.car_position, (Vec3{10, 0, 20}));
  EXPECT_EQ(item.car_motion, (Vec3{8, 0, 0}));
  EXPECT_EQ(item.car_half_length, 2.2f);
  EXPECT_EQ(item.car_half_width, 0.9f);
  EXPECT_EQ(item.car, nullptr);  // the world holds no body of a player's car
  ASSERT_TRUE(item.camera);
  EXPECT_EQ(item.camera->tag, 1u);
  EXPECT_EQ(item.camera->eye, (Vec3{10, 3, 14}));
  EXPECT_EQ(item.camera->forward, (Vec3{0, 0, 1}));
  EXPECT_EQ(item.player.presence, 1u);  // aiming
  EXPECT_EQ(item.player.aim_origin, (Vec3{10, 3, 14}));
  EXPECT_EQ(item.player.aim_direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(item.flag, 1);
}

// Hands the tasks out one after another and lets a test run one of them inside another, as a
// frame pool thread that waits on a nested loop may.
class StealingExecutor final : public game::traffic::CarExecutor {
 public:
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override {
    task = &job;
    for (std::size_t i = 0; i < count; ++i) job(i);
    task = nullptr;
  }
  const std::function<void(std::size_t)>* task = nullptr;
};

TEST(BubbleJobs, ATaskStolenInsideAJobStartsNoSecondBubble) {
  StealingExecutor executor;
  std::vector<std::size_t> runs;
  bool stole = false;
  run_each_once(executor, 4, [&](std::size_t i) {
    runs.push_back(i);
    if (!stole) {
      stole = true;
      const std::size_t before = runs.size();
      (*executor.task)(3);  // stolen by this thread while it waits
      EXPECT_EQ(runs.size(), before);  // it took nothing
    }
    runs.push_back(100 + i);  // the run ends before the next begins
  });
  EXPECT_EQ(runs, (std::vector<std::size_t>{0, 100, 1, 101, 2, 102, 3, 103}));

  // On the frame pool: every index once.
  std::vector<std::atomic<int>> seen(64);
  run_each_once(game::traffic::frame_pool_executor(), seen.size(), [&](std::size_t i) { ++seen[i]; });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << i;
}

// Hands each task to a thread that sits inside a bubble job of another loop, and waits until it
// has run there: a frame pool thread that waits inside one world's job takes the tasks of a
// second world's step as readily as those of its own.
class HandingExecutor final : public game::traffic::CarExecutor {
 public:
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job) override {
    for (std::size_t i = 0; i < count; ++i) {
      std::unique_lock held(lock);
      handed = [&job, i] { job(i); };
      changed.notify_all();
      changed.wait(held, [&] { return !handed; });
    }
  }
  // On the thread inside a job: runs `tasks` handed tasks.
  void take(int tasks) {
    for (int k = 0; k < tasks; ++k) {
      std::unique_lock held(lock);
      changed.wait(held, [&] { return static_cast<bool>(handed); });
      handed();
      handed = nullptr;
      changed.notify_all();
    }
  }
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> handed;
};

TEST(BubbleJobs, TasksTakenByAThreadInsideAnotherLoopsJobStillRunEachOnce) {
  HandingExecutor handing;
  std::thread::id inside_id;
  std::thread inside([&] {
    game::traffic::SerialExecutor serial;
    run_each_once(serial, 1, [&](std::size_t) {
      inside_id = std::this_thread::get_id();
      handing.take(3);
    });
  });
  std::vector<std::pair<std::size_t, std::thread::id>> runs;
  run_each_once(handing, 3, [&](std::size_t i) { runs.emplace_back(i, std::this_thread::get_id()); });
  inside.join();
  // None ran in the middle of the other loop's job; each ran once, on the caller.
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].first, i);
    EXPECT_EQ(runs[i].second, std::this_thread::get_id());
    EXPECT_NE(runs[i].second, inside_id);
  }
}

}  // namespace
}  // namespace brenvik::multisim
