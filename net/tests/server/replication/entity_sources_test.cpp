// The records of the entity table by kind: quantisation of positions and speeds, floating frames,
// officers, players, placed entities, cars, pedestrians and the pedestrians a placed person claims.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brenvik/game/peds/mod/peds_state.hpp"
#include "brenvik/game/traffic/mod/traffic_state.hpp"
#include "brenvik/multisim/police/player_police.hpp"
#include "brenvik/multisim/world.hpp"
#include "brenvik/multisim/world_queries.hpp"
#include "brenvik/net/server/replication/world_entities.hpp"
#include "brenvik/net/server/server/client_record.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"
#include "brenvik/sim/traffic/traffic_sim.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

// Used only as input. The expected values are integers, since a NaN would not compare equal even
// to itself.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(EntityQuantisation, PositionsAndSpeedsSaturate) {
  struct Case {
    const char* what;
    glm::vec3 position;
    float speed;  // along +z of a model facing yaw 0
    protocol::Centimetres centimetres;
    // In centimetres a second, while the speed above is in metres a second.
    std::int16_t velocity_z;
  };
  // Metres become centimetres and are clamped to the integer's range. 30,000,000 m would be
  // 3,000,000,000 cm, above the 32-bit limit of 2,147,483,647, and 400 m/s would be 40,000 cm/s,
  // above the 16-bit limit of 32,767. Half a centimetre is expected as 1. A NaN turns into 0 in
  // its own component only, so the 1 m and 2 m beside it still give 100 and 200.
  const Case cases[] = {
      {"NaN", {nan, 1, 2}, 0, {0, 100, 200}, 0},
      {"far", {30000000.0f, -30000000.0f, 0.005f}, 400, {2147483647, -2147483647 - 1, 1}, 32767},
      {"backwards", {0, 0, 0}, -400, {0, 0, 0}, -32768},
      {"NaN speed", {0, 0, 0}, nan, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    // A new table for each case, so that no record of an earlier case can affect the velocity.
    EntityTable table;
    PlacedSource source;
    source.kind = protocol::EntityClass::Model;
    source.model = "docks:crane";
    source.position = c.position;
    source.speed = c.speed;
    const NetEntity record = placed_entity(table, source);
    EXPECT_EQ(record.state.pose.position, c.centimetres) << c.what;
    EXPECT_EQ(record.state.velocity[2], c.velocity_z) << c.what;
    EXPECT_EQ(record.state.velocity[0], 0) << c.what;
  }
}

TEST(EntityQuantisation, FloatingFramesAddTheOriginInDoublePrecision) {
  // The origin's two numbers are added to x and z, and y has none: 2048 + 10.004 = 2058.004 m
  // gives 205800 cm, and -4096 - 3 = -4099 m gives -409900 cm. Double precision matters further
  // out, since at 200,000 m neighbouring floats are about 1.6 cm apart, coarser than the
  // centimetres sent.
  const WorldPoint point = world_point({10.004f, 1.5f, -3.0f}, protocol::FrameOrigin{2048, -4096});
  EXPECT_EQ(point.centimetres, (protocol::Centimetres{205800, 150, -409900}));
  EXPECT_FLOAT_EQ(point.world.x, 2058.004f);
  EXPECT_FLOAT_EQ(point.world.z, -4099.0f);
  // Clamping and the NaN rule still hold once an origin is added.
  const WorldPoint huge = world_point({1e30f, nan, -1e30f}, protocol::FrameOrigin{2048, 0});
  EXPECT_EQ(huge.centimetres, (protocol::Centimetres{2147483647, 0, -2147483647 - 1}));

  // The same car through the car's record.
  EntityTable table;
  game::traffic::TrafficState traffic;
  // The name is put at index 1 and index 0 stays unnamed, so the check on "taxi" shows that the
  // car's own model index is followed.
  traffic.models.resize(2);
  traffic.models[1].name = "taxi";
  game::traffic::TrafficCar car;
  car.id = {7};
  car.model = 1;
  car.paint = 12;
  car.v = 5;
  // std::get throws unless the motion holds a LanePoint, so this relies on that being what a
  // default car starts with.
  auto& pose = std::get<game::traffic::LanePoint>(car.motion).pose;
  pose.position = {10.004f, 0, 0};
  pose.rotation = {0, 0, 0, 1};
  // The 3 becomes the first part of the key, next to the car's own id 7, and the car's paint
  // travels as the record's value.
  const NetEntity record = car_entity(table, 3, traffic, car, "wanted", 1, protocol::FrameOrigin{2048, 0});
  EXPECT_EQ(record.key, car_key(3, 7));
  EXPECT_EQ(record.state.pose.position[0], 205800);
  // The 5 m/s of the car lies along +z under this rotation, hence 500 cm/s in the last component.
  EXPECT_EQ(record.state.velocity, (protocol::Short3{0, 0, 500}));
  EXPECT_EQ(model_name(record), "taxi");
  EXPECT_EQ(*record.tag, "wanted");
  EXPECT_EQ(record.value, 12u);
  EXPECT_EQ(record.kind, protocol::EntityClass::Car);
}

TEST(CarState, ActivityLightsLowInputAndPoliceMark) {
  struct Case {
    std::uint8_t lights, brake;
    // Empty means the car has no police mark, which leaves bits 4 and 5 clear.
    std::optional<std::pair<bool, bool>> mark;
    std::uint8_t mode;
    std::uint8_t bits;
  };
  using game::traffic::mode_ambient;
  using game::traffic::mode_placed;
  // Bit 0 is set for the ambient mode and clear for the placed one, the lights value sits in bits
  // 1 and 2, the brake in bit 3 and the mark's two flags in bits 4 and 5. Lights 2 with the brake
  // on in ambient mode is 1 + 4 + 8 = 13, or 0b001101.
  const Case cases[] = {
      {0, 0, std::nullopt, mode_ambient, 0b000001},  {3, 0, std::nullopt, mode_ambient, 0b000111},
      {2, 1, std::nullopt, mode_ambient, 0b001101},  {1, 0, std::pair{true, false}, mode_ambient, 0b010011},
      {0, 0, std::pair{true, true}, mode_ambient, 0b110001}, {0, 0, std::nullopt, mode_placed, 0b000000},
  };
  for (const Case& c : cases) {
    game::traffic::TrafficCar car;
    car.lights = c.lights;
    car.brake_lights = c.brake;
    car.mode = c.mode;
    // The casts make the numbers print as numbers; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(car_state_bits(car, c.mark), c.bits) << int(c.lights) << int(c.brake) << int(c.mode);
  }
}

TEST(PedPoseCodes, EveryActivity) {
  namespace a = game::activity;
  struct Case {
    game::PedActivity activity;
    std::uint8_t code;
  };
  // A crossing has no code of its own: its pace decides, giving 1 for Hold, 7 for Dive and 3 for
  // Walk. That 3 differs from the 0 of the plain Walk activity.
  a::Cross hold, dive, walk;
  hold.pace = game::cross_pace::Hold{};
  dive.pace = game::cross_pace::Dive{};
  walk.pace = game::cross_pace::Walk{};
  a::Curious curious_car;
  // This flag alone moves Curious from code 0 to code 2, the one Watch has.
  curious_car.car = true;
  // Several activities share a code, so a code cannot be turned back into its activity. Each code
  // from 0 to 11 occurs at least once.
  const Case cases[] = {
      {a::Walk{}, 0},    {a::Blocked{}, 0}, {a::ToPavement{}, 0}, {a::Unstick{}, 0},  {a::KeepAway{}, 0},
      {a::StepAside{}, 0}, {a::GoTo{}, 0},  {a::Idle{}, 1},       {a::Wait{}, 1},     {a::Hold{}, 1},
      {a::Watch{}, 2},   {hold, 1},         {dive, 7},            {walk, 3},          {a::Flee{}, 4},
      {a::Cower{}, 5},   {a::HandsUp{}, 6}, {a::Curious{}, 0},    {curious_car, 2},   {a::Dive{}, 7},
      {a::Flatten{}, 7}, {a::Knocked{}, 8}, {a::Down{}, 9},       {a::GetUp{}, 10},   {a::OutOfCar{}, 10},
      {a::Dead{}, 11},
  };
  // The index printed is the place of the alternative within the variant, which tells a failing
  // row by its activity type.
  for (const Case& c : cases) EXPECT_EQ(ped_pose_code(c.activity), c.code) << c.activity.index();
}

TEST(OfficerRecords, StatusFromTheView) {
  struct Case {
    std::optional<multisim::Vec3> aim;
    std::uint8_t crouching, alive;
    std::uint8_t flags;
    // Empty means the officer is not aiming, which differs from a triple of zeros: that one is
    // aiming without a direction.
    std::optional<protocol::Short3> triple;
  };
  // The flags add up: 8 for a dead officer, 65 for aiming and 2 for crouching, so the last row has
  // 65 + 2 = 67. An aim of length zero cannot be scaled to a unit vector and goes out as zeros,
  // while {0, 0, 2} becomes the unit vector along z times 32767.
  const Case cases[] = {
      {std::nullopt, 0, 1, 0, std::nullopt},                // (8) ^ 8
      {std::nullopt, 0, 0, 8, std::nullopt},                // a dead officer
      {multisim::Vec3{0, 0, 0}, 0, 1, 65, protocol::Short3{0, 0, 0}},  // aiming with no length
      {multisim::Vec3{0, 0, 2}, 1, 1, 67, protocol::Short3{0, 0, 32767}},
  };
  for (const Case& c : cases) {
    multisim::PoliceOfficerView view;
    view.model = "cast/cop.bnt";
    view.aim = c.aim;
    view.crouching = c.crouching;
    view.alive = c.alive;
    // The view's weapon 0 is expected as 1 in the status.
    view.weapon = 0;
    view.shots = 9;
    view.health_tier = 2;
    view.npc = 44;
    view.position = {1, 2, 3};
    view.heading = 0;
    EntityTable table;
    const NetEntity record = officer_entity(table, 5, view, std::nullopt);
    EXPECT_EQ(record.key, officer_key(5, 44));
    EXPECT_EQ(record.kind, protocol::EntityClass::Officer);
    EXPECT_EQ(record.value, 0u);
    EXPECT_EQ(record.state.state, 0);
    // Asserted before the status is dereferenced below.
    ASSERT_TRUE(record.state.status);
    EXPECT_EQ(record.state.status->flags, c.flags);
    EXPECT_EQ(record.state.status->status_triple, c.triple);
    EXPECT_EQ(record.state.status->weapon, 1u);  // the first built-in weapon
    EXPECT_EQ(record.state.status->shots, 9);
    EXPECT_EQ(record.state.status->status_byte_2, 2);
    EXPECT_EQ(record.state.pose.position, (protocol::Centimetres{100, 200, 300}));
  }
}

TEST(PlayerRecords, OwnModelWhileDrivingWithACarElseTheCast) {
  multisim::WorldPlayer player;
  player.state_origin = {2048, 0};
  player.client_state.position = {1.5f, 2, 3};
  // Has to agree with the frame origin plus the client's position, 2048 + 1.5 = 2049.5 m. The
  // checks below expect 204950 cm in the pose and 2049.5 in the world position, so change these
  // values together.
  player.world_state.position = {2049.5f, 2, 3};
  player.world_state.velocity = {1, 0, 0};
  PlayerState state;
  state.model = "cast/mark.bnt";
  state.player_id = 8;
  state.status.flags = 0x40;
  // Already in encoded form, so the pose must carry the same index and components without another
  // encoding.
  state.rotation = {2, {1, 2, 3}};
  // Becomes the record's state while the player is shown by the cast model; shown as a car, the
  // record has state 1 instead.
  state.status_byte_3 = 5;
  struct Case {
    bool driving;
    bool car;
    EntityKey key;
    protocol::EntityClass kind;
    const char* model;
    std::uint32_t value;
    std::uint8_t state;
  };
  // Driving and having a car are both needed before the record changes key, class, model and
  // value. With one of them missing, the player stays in its cast model with value 0.
  const Case cases[] = {
      {false, false, player_key(4), protocol::EntityClass::Player, "cast/mark.bnt", 0, 5},
      {true, false, player_key(4), protocol::EntityClass::Player, "cast/mark.bnt", 0, 5},
      {false, true, player_key(4), protocol::EntityClass::Player, "cast/mark.bnt", 0, 5},
      {true, true, own_model_key(4), protocol::EntityClass::Car, "banshee", 77, 1},
  };
  for (const Case& c : cases) {
    player.world_state.driving = c.driving;
    state.car = c.car ? std::optional(PlayerCar{"banshee", 77}) : std::nullopt;
    EntityTable table;
    const NetEntity record = player_entity(table, 4, player, state, true);
    EXPECT_EQ(record.key, c.key);
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(model_name(record), c.model);
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(record.state.state, c.state);
    // The player id and status are the same under either key, so a record shown as a car can still
    // be matched to its player.
    EXPECT_EQ(record.player, 8u);
    EXPECT_EQ(record.state.status, state.status);
    EXPECT_EQ(record.state.pose.index, 2);
    EXPECT_EQ(record.state.pose.components, (protocol::Short3{1, 2, 3}));
    EXPECT_EQ(record.state.pose.position, (protocol::Centimetres{204950, 200, 300}));
    EXPECT_EQ(record.world, glm::vec3(2049.5f, 2, 3));
    EXPECT_EQ(record.state.velocity, (protocol::Short3{100, 0, 0}));
  }
}

TEST(PlacedRecords, ModelNamesKindsAndStates) {
  struct Case {
    protocol::EntityClass kind;
    std::string_view model;
    std::string_view shown;
    std::optional<std::uint8_t> ped_state;
    std::uint8_t state;
    std::int16_t velocity_x;
  };
  // A marker drops its model name. The state is 1 unless a person comes with a pedestrian's state,
  // which then replaces it together with the velocity: 2.5 m/s gives 250 cm/s.
  const Case cases[] = {
      {protocol::EntityClass::Marker, "ignored", "", std::nullopt, 1, 0},
      {protocol::EntityClass::Pickup, "shotgun", "shotgun", std::nullopt, 1, 0},
      {protocol::EntityClass::Prop, "crate", "crate", std::nullopt, 1, 0},
      // A person whose pedestrian stands for it: the pedestrian's pose code and velocity.
      {protocol::EntityClass::Person, "cast/ped.bnt", "cast/ped.bnt", 4, 4, 250},
      {protocol::EntityClass::Person, "cast/ped.bnt", "cast/ped.bnt", std::nullopt, 1, 0},
      // Only a person takes a pedestrian's state.
      {protocol::EntityClass::Prop, "crate", "crate", 4, 1, 0},
  };
  for (const Case& c : cases) {
    EntityTable table;
    PlacedSource source;
    source.entity_id = 12;
    source.kind = c.kind;
    source.model = c.model;
    source.tag = "quest";
    source.position = {5, 6, 7};
    source.yaw = 1.0f;
    source.ped_state = c.ped_state;
    // Set in every case, so the rows that expect velocity 0 show that it is ignored there.
    source.ped_velocity = {2.5f, 0, 0};
    source.details.label = "Label";
    const NetEntity record = placed_entity(table, source);
    EXPECT_EQ(record.key, placed_key(12));
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(model_name(record), c.shown);
    EXPECT_EQ(record.state.state, c.state);
    EXPECT_EQ(record.state.velocity[0], c.velocity_x);
    EXPECT_EQ(*record.tag, "quest");
    EXPECT_EQ(record.details->label, "Label");
    EXPECT_EQ(record.value, 0u);
    // A source without points yields no path at all, not an empty one.
    EXPECT_FALSE(record.path);
    // The entity's own place and heading, whatever its pedestrian does.
    const protocol::EncodedRotation r = protocol::encode_rotation(heading_rotation(1.0f));
    EXPECT_EQ(record.state.pose, (protocol::NetPose{{500, 600, 700}, r.index, r.components}));
  }
  // A model on a path: the points shared, its speed along its heading.
  EntityTable table;
  PlacedSource model;
  model.kind = protocol::EntityClass::Model;
  model.model = "docks:crane";
  // A quarter turn, which swings the heading from +z to +x, so a speed of 2 m/s appears as 200 in
  // the first component.
  model.yaw = 1.5707964f;
  model.speed = 2;
  model.path = {{1, 0, 0}, {2, 0, 0}};
  const NetEntity record = placed_entity(table, model);
  ASSERT_TRUE(record.path);
  EXPECT_EQ(record.path->size(), 2u);
  EXPECT_EQ(record.state.velocity, (protocol::Short3{200, 0, 0}));
  EXPECT_EQ(record.state.state, 1);
}

TEST(BubbleRecords, CarsPedestriansAndAClaimedPedestrianInBubbleOrder) {
  multisim::MultisimWorld world;
  // The last number of each group is its bubble's id, and the records follow this order: bubble 4
  // before bubble 2, although they are created the other way round. The id 9 has no bubble in the
  // map and must be passed over without adding anything.
  world.grouping.groups = {{{1}, 0, 0, 0, 0, 4}, {{2}, 0, 0, 0, 0, 2}, {{3}, 0, 0, 0, 0, 9}};  // 9 is gone
  for (const std::uint32_t id : {2u, 4u}) {
    multisim::Bubble bubble;
    bubble.traffic = std::make_unique<sim::TrafficSim>();
    auto& traffic = bubble.traffic->traffic;
    traffic.models.resize(1);
    traffic.models[0].name = "bus";
    traffic.cars.resize(2);
    // The ids carry their bubble's number: 21 and 22 in bubble 2, 41 and 42 in bubble 4.
    traffic.cars[0].id = {id * 10 + 1};
    traffic.cars[1].id = {id * 10 + 2};
    // Only the second car of each bubble is marked, with both flags, which is what the test of
    // bits 4 and 5 looks for further down.
    bubble.police_marks[{id * 10 + 2}] = {1, 1};
    bubble.peds = std::make_unique<sim::PedSim>();
    auto& peds = bubble.peds->peds;
    peds.population.models = {{"cast/ped_a.bnt"}, {"cast/ped_b.bnt"}};
    // The ids 1 to 3 repeat in both bubbles, so only the bubble id in the key keeps two
    // pedestrians apart.
    for (std::uint32_t p = 1; p <= 3; ++p) {
      game::Ped ped;
      ped.id = {p};
      // Pedestrian 1 gets model 1, the second name in the list, and pedestrian 2 gets model 0.
      ped.model = p % 2;
      ped.real = p != 3 ? 1 : 0;  // pedestrian 3 is not shown
      ped.variation = 2;
      ped.state = game::activity::Flee{};
      peds.peds.push_back(ped);
    }
    world.bubble_map.emplace(id, std::move(bubble));
  }
  // Two tags name the same car on purpose: the later one wins.
  const VehicleTag tags[] = {{4, {41}, "first"}, {4, {41}, "second"}};
  const ClaimedPed claimed[] = {{2, 1}};  // a placed person stands for bubble 2's pedestrian 1
  EntityTable table;
  // The three calls belong together in this order: the pass is opened on the table, the bubbles
  // add their records to it, and finishing it comes before the entities are read.
  TablePass pass = begin_table_pass(table, {});
  add_bubble_entities(pass, world, tags, claimed);
  finish_table_pass(pass, 1);
  std::vector<EntityKey> keys;
  for (const NetEntity& record : table.entities) keys.push_back(record.key);
  // Within a bubble the cars come before the pedestrians. Pedestrian 3 is absent from both, and
  // the claim removes pedestrian 1 from bubble 2 only, leaving 2 + 2 records for bubble 4 and 2 +
  // 1 for bubble 2. The indices used below depend on this order.
  EXPECT_EQ(keys, (std::vector<EntityKey>{car_key(4, 41), car_key(4, 42), ped_key(4, 1), ped_key(4, 2),
                                          car_key(2, 21), car_key(2, 22), ped_key(2, 2)}));
  EXPECT_EQ(*table.entities[0].tag, "second");
  EXPECT_FALSE(table.entities[1].tag);
  EXPECT_EQ(table.entities[1].state.state & 0b110000, 0b110000);
  EXPECT_EQ(model_name(table.entities[2]), "cast/ped_b.bnt");
  EXPECT_EQ(table.entities[2].kind, protocol::EntityClass::Person);
  EXPECT_EQ(table.entities[2].value, 2u);
  EXPECT_EQ(table.entities[2].state.state, 4);
}

// A car and a pedestrian are sent with how they moved since the tick before; one put 30 m or 20 m
// away under its id in a tick (a repair onto its lane) is sent with the velocity it holds, not
// the hundreds of metres a second of the jump.
TEST(BubbleRecords, MovementSinceTheLastTickUnlessTheRecordWasPutElsewhere) {
  multisim::MultisimWorld world;
  world.grouping.groups = {{{1}, 0, 0, 0, 0, 4}};
  multisim::Bubble bubble;
  bubble.traffic = std::make_unique<sim::TrafficSim>();
  auto& traffic = bubble.traffic->traffic;
  traffic.models.resize(1);
  traffic.models[0].name = "bus";
  traffic.cars.resize(1);
  traffic.cars[0].id = {41};
  // The held velocities, 4 m/s here and 1.5 m/s for the pedestrian, lie along z while the cases
  // move along x, so the x component alone tells which of the two was sent.
  traffic.cars[0].v = 4;
  bubble.peds = std::make_unique<sim::PedSim>();
  auto& peds = bubble.peds->peds;
  peds.population.models = {{"cast/ped_a.bnt"}};
  game::Ped ped;
  ped.id = {1};
  ped.real = 1;
  ped.vel = {0, 0, 1.5f};
  peds.peds.push_back(ped);
  world.bubble_map.emplace(4, std::move(bubble));
  // Taken once the bubble is in the map. The references stay valid through the loop because
  // nothing is added to the cars or the pedestrians.
  auto& car = world.bubble_map.at(4).traffic->traffic.cars[0];
  auto& walker = world.bubble_map.at(4).peds->peds.peds[0];

  struct Case {
    const char* what;
    float car_x, ped_x;  // where the tick puts them
    std::int16_t car_velocity_x, ped_velocity_x;  // centimetres a second
  };
  const std::int16_t held = 0;  // the velocities they hold point along z
  // The rows depend on their order, as each is measured from the one before: 30.5 - 0.5 is the 30
  // m jump, and 31.0 - 30.5 is an ordinary 0.5 m again. The expected 1500 for 0.5 m means 30 ticks
  // a second, 0.5 x 30 = 15 m/s, and likewise 0.1 x 30 = 3 m/s gives 300.
  const Case cases[] = {
      {"first seen: the velocities they hold", 0, 0, held, held},
      {"moved 0.5 m and 0.1 m in the tick", 0.5f, 0.1f, 1500, 300},
      {"put 30 m and 20 m on", 30.5f, 20.1f, held, held},
      {"moving on from there", 31.0f, 20.2f, 1500, 300},
  };
  // Kept outside the loop, since the places of the tick before must survive for movement to be
  // measured.
  EntityTable table;
  std::uint32_t tick = 0;
  for (const Case& c : cases) {
    std::get<game::traffic::LanePoint>(car.motion).pose.position = {c.car_x, 0, 0};
    walker.pos = {c.ped_x, 0, 0};
    // The tick goes up by exactly one for each row, so every distance counts as covered in a
    // single tick.
    interest_sets(table, world, {}, ++tick);
    ASSERT_EQ(table.entities.size(), 2u);
    const NetEntity& sent_car = table.entities[0];
    const NetEntity& sent_ped = table.entities[1];
    EXPECT_EQ(sent_car.state.velocity[0], c.car_velocity_x) << c.what;
    EXPECT_EQ(sent_ped.state.velocity[0], c.ped_velocity_x) << c.what;
    // A zero in x marks the rows where the held velocity is expected, and those are compared in
    // all three components.
    if (c.car_velocity_x == held) {
      EXPECT_EQ(sent_car.state.velocity, protocol::encode_velocity({0, 0, 4})) << c.what;
      EXPECT_EQ(sent_ped.state.velocity, protocol::encode_velocity({0, 0, 1.5f})) << c.what;
    }
  }
}

TEST(TablePassInputs, PlayersWithAStateAndPlacedEntitiesAfterTheBubbles) {
  multisim::MultisimWorld world;
  // Inserted out of order, while the records are expected by ascending id.
  for (const std::uint32_t id : {3u, 1u, 2u}) {
    multisim::WorldPlayer player;
    player.world_state.position = {float(id), 0, 0};
    world.player_table.emplace(id, player);
  }
  std::map<std::uint32_t, PlayerState> states;
  // Player 2 is given no state, so it must not appear in the table although it is in the world.
  states[3].player_id = 30;
  states[1].player_id = 10;
  PlacedSource placed;
  placed.entity_id = 5;
  placed.kind = protocol::EntityClass::Prop;
  placed.model = "crate";
  EntityTable table;
  TableInputs inputs;
  // The inputs only point at the states and the placed entity, so both must outlive the call
  // below.
  inputs.player_states = &states;
  inputs.placed = std::span(&placed, 1);
  interest_sets(table, world, inputs, 1);
  // Two players and one placed entity; the world has no bubbles, so the players start at index 0.
  ASSERT_EQ(table.entities.size(), 3u);
  EXPECT_EQ(table.entities[0].key, player_key(1));
  EXPECT_EQ(table.entities[1].key, player_key(3));
  EXPECT_EQ(table.entities[2].key, placed_key(5));
  EXPECT_EQ(table.entities[1].player, 30u);
}

}  // namespace
}  // namespace brenvik::net::server
