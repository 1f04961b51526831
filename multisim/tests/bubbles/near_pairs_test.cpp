#include "bubbles/near_pairs.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvik::multisim {
namespace {

struct PairCase {
  std::string name;
  std::vector<PlayerPoint> players;
  std::unordered_map<std::uint32_t, std::uint32_t> previous;
};

std::vector<std::size_t> roots(const PairRule& rule, const std::vector<PlayerPoint>& players, bool fine) {
  PlayerSets sets(players.size());
  if (fine) join_pairs(rule, players, sets);
  else join_pairs_walk(rule, players, sets);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < players.size(); ++i) out.push_back(sets.find(i));
  return out;
}

std::vector<PairCase> pair_cases() {
  std::mt19937 rng(85);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<PairCase> out;
  const auto add = [&](PairCase& c, float x, float z, std::uint32_t bubble) {
    const auto id = static_cast<std::uint32_t>(c.players.size() + 1);
    c.players.push_back({id, x, 0, z});
    if (bubble != 0) c.previous[id] = bubble;
  };
  {
    PairCase c{"232 in one place, 20 m apart", {}, {}};
    for (int i = 0; i < 232; ++i) add(c, 2800.0f + 20 * float(i % 16), 2800.0f + 20 * float(i / 16), 1);
    out.push_back(std::move(c));
  }
  {
    // Crowds whose gaps lie about the join (400 m) and keep (500 m) distances, some of one
    // bubble last time and some not.
    PairCase c{"crowds about the join and keep distances", {}, {}};
    const float gaps[] = {380, 399.5f, 400.5f, 430, 470, 499.5f, 500.5f, 560};
    float x = -3000;
    for (int k = 0; k < 8; ++k) {
      for (int i = 0; i < 12; ++i) add(c, x + 3 * unit(rng), -700 + 3 * unit(rng), k % 3 == 2 ? 0 : 1 + k / 2);
      x += gaps[k];
    }
    out.push_back(std::move(c));
  }
  {
    PairCase c{"scattered over 6 km with four last bubbles", {}, {}};
    for (int i = 0; i < 300; ++i)
      add(c, 6000 * unit(rng) - 1000, 6000 * unit(rng), static_cast<std::uint32_t>(rng() % 5));
    out.push_back(std::move(c));
  }
  {
    PairCase c{"chains along cell edges", {}, {}};
    for (int i = 0; i < 60; ++i) add(c, 200.0f * float(i % 10), 500.0f * float(i / 10) + (i % 2 ? 0.01f : -0.01f), i % 4);
    for (int i = 0; i < 40; ++i) add(c, -1000 + 395.0f * float(i), 3000 + 60 * unit(rng), i % 2 + 1);
    out.push_back(std::move(c));
  }
  {
    PairCase c{"dense pairs in far apart cells", {}, {}};
    for (int i = 0; i < 50; ++i) {
      const float x = 9000 * unit(rng), z = 9000 * unit(rng);
      add(c, x, z, 1);
      add(c, x + 450 * unit(rng), z + 300 * unit(rng), i % 2 ? 1 : 2);
    }
    out.push_back(std::move(c));
  }
  {
    // With keep 60 m (fine cells of 200 m): p and q share a fine cell but not a set, as do r
    // and t in the next cell; c, in a third cell, joins p to r first, and only the pair q, t
    // (15 m apart) joins the other two.
    PairCase c{"cells joined through a third, each holding players apart", {}, {}};
    add(c, 195, 195, 0);  // c
    add(c, 195, 205, 0);  // p
    add(c, 190, 395, 0);  // q
    add(c, 205, 205, 0);  // r
    add(c, 205, 395, 0);  // t
    for (int i = 0; i < 16; ++i) add(c, 5000.0f + 1000 * float(i), -4000, 0);
    out.push_back(std::move(c));
  }
  return out;
}

TEST(NearPairs, TheFineCellsJoinTheSetsTheWalkJoins) {
  // Keep distances below the join distance too: then the walk's nine keep cells, not the join
  // distance, bound the pairs it tests.
  const PairRule rules[] = {{400, 500, nullptr}, {400, 400, nullptr}, {100, 150, nullptr},
                            {400, 60, nullptr},  {400, 0, nullptr}};
  for (const PairCase& c : pair_cases()) {
    for (PairRule rule : rules) {
      rule.previous = &c.previous;
      const std::vector<std::size_t> walk = roots(rule, c.players, false);
      EXPECT_EQ(roots(rule, c.players, true), walk) << c.name << ", join " << rule.join;
      if (rule.join != 400 || rule.keep != 500) continue;
      // At the server's distances the fixture joins players.
      std::vector<std::size_t> distinct = walk;
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      EXPECT_LT(distinct.size(), c.players.size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace brenvik::multisim
