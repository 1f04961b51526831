// One client's replication as it runs (the walk before the cull, which looks up only what the
// walk did not find; the candidates ranked a part at a time; the fill ending once the snapshot is
// full) held equal to the plain form: cull every known record, sort every candidate, try each.
// Entities come and go, cross the radius and the keep band, change descriptions, sit on a NaN,
// and the budget takes from one entity to all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "brenvik/core/num.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "brenvik/net/server/replication/interest.hpp"
#include "brenvik/net/server/replication/replication.hpp"
#include "plain_replication.hpp"
#include "table_fixture.hpp"

namespace brenvik::net::server {
namespace {

using test::ack_by_walk;
using test::replicate_plainly;
using test::same_records;

struct FillCase {
  const char* name;
  std::uint64_t budget;
  int entities;
  float spread;  // metres either side of the client
  friend void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }
};

class RankedFill : public testing::TestWithParam<FillCase> {};

TEST_P(RankedFill, EqualsThePlainCullSortAndFill) {
  const FillCase& c = GetParam();
  std::mt19937 random(85);
  std::vector<glm::vec3> places(std::size_t(c.entities));
  std::vector<int> models(std::size_t(c.entities), 0);
  const auto anywhere = [&] {
    return glm::vec3{float(random() % unsigned(2 * c.spread)) - c.spread, float(random() % 20),
                     float(random() % unsigned(2 * c.spread)) - c.spread};
  };
  for (auto& p : places) p = anywhere();
  EntityTable table;
  Replication fast, plain;
  fast.budget = plain.budget = c.budget;
  fast.player_id = plain.player_id = 3;
  std::size_t states = 0, left_out = 0;
  for (std::uint32_t tick = 1; tick <= 600; ++tick) {
    std::vector<test::Spec> specs;
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (random() % 30 == 0) places[i] = anywhere();
      places[i].x += float(int(random() % 9) - 4);
      if (random() % 150 == 0) models[i] = (models[i] + 1) % 3;
      if (random() % 40 == 0 && i % 4 == 0) continue;  // out of the table for a tick
      const char* model = models[i] == 0 ? "taxi" : models[i] == 1 ? "bus" : "police_car_with_a_long_name";
      glm::vec3 at = places[i];
      if (i == 5 && tick % 50 < 5) at.x = std::nanf("");  // a record on a NaN for a while
      // Entity 7 is the client's own player.
      specs.push_back(i == 7 ? test::Spec{player_key(3), at, "cast/mark.bnt", 3}
                             : test::Spec{car_key(1, std::uint32_t(i + 1)), at, model});
    }
    test::run_pass(table, specs, tick);
    // The client stands still, then walks off across the place.
    const glm::vec3 client{tick < 300 ? 0.0f : float(tick - 300), 0, 0};
    const protocol::Snapshot a = replicate_for_client(fast, table, tick, 0, client);
    const protocol::Snapshot b = replicate_plainly(plain, table, tick, client);
    ASSERT_EQ(a.entities.size(), b.entities.size()) << tick;
    ASSERT_EQ(protocol::encode_snapshot(a), protocol::encode_snapshot(b)) << tick;
    ASSERT_TRUE(same_records(fast, plain)) << tick;
    states += a.states.size();
    left_out += fast.candidates.size() - a.states.size();
    // Acknowledgements of a recent snapshot now and then.
    if (random() % 3 == 0) {
      const std::uint32_t ack = tick - std::min<std::uint32_t>(tick - 1, random() % 4);
      const std::uint32_t bits = std::uint32_t(random());
      ack_sent_records(fast, ack, bits);
      ack_by_walk(plain, ack, bits);
    }
  }
  EXPECT_GE(states, 600u);
  if (c.budget < 2000) EXPECT_GT(left_out, 10'000u);  // the early end of the fill was reached
}

INSTANTIATE_TEST_SUITE_P(
    Replication, RankedFill,
    testing::Values(FillCase{"one_entity_a_tick", 1, 120, 300}, FillCase{"the_default_budget", 1200, 300, 300},
                    FillCase{"a_crowd_in_the_keep_band", 1200, 200, 280}, FillCase{"room_for_all", 1'000'000, 150, 400}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::net::server
