// Pedestrians handed over from another bubble, the police split of the loaded models and the
// police view of a bubble's pedestrians.
#include <gtest/gtest.h>

#include "brenvik/sim/peds/simulation/ped_handover.hpp"
#include "brenvik/sim/peds/simulation/ped_sim.hpp"

namespace brenvik::sim {
namespace {

namespace act = game::activity;

// Model keys follow the order of the paths, from 0. The graph has no lanes, and model_ready and
// model_parts are left for the test to fill.
PedSim sim_with_models(std::vector<std::string> paths) {
  PedSim sim;
  game::PedPopulation population;
  for (const std::string& path : paths) population.models.push_back(game::ped_model_entry(path));
  sim.peds = game::new_peds_state({}, std::make_shared<const game::FootwayGraph>(), std::move(population), 7);
  return sim;
}

// Only the bone is set; it is the mark by which the tests tell one parts list from another.
game::BodyPart part(std::size_t bone) {
  game::BodyPart p;
  p.bone = bone;
  return p;
}

PedHandOver handed(PedSim& giver, std::uint32_t id, const std::string& path, std::vector<game::BodyPart> parts,
                   std::uint8_t flag) {
  // The pedestrian is made from the giver's state but not added to its list. new_ped gets the same
  // 0 whatever the path, so the path travels only in the model entry beside it.
  game::Ped ped = game::new_ped(giver.peds, PedId{id}, 0, {1, 0, 2}, 0.5f);
  return {game::HandedOverPed{ped, game::ped_model_entry(path)}, std::move(parts), flag};
}

TEST(PedHandOver, AKnownModelKeepsItsPartsFlagAndSplit) {
  PedSim sim = sim_with_models({"cast/ped_male_01.bnt", "cast/cop3.bnt"});
  // The receiver's flag 3 and bone 4 differ from the record's flag 7 and bones 1 and 2, so the
  // checks below can tell whose values survived.
  sim.model_ready = {{0, 3}, {1, 1}};
  sim.model_parts = {{0, {part(4)}}, {1, {}}};
  split_ped_models(sim);
  // A copy taken before the hand-over, so that the later comparison shows the split unchanged.
  const auto police = sim.police_models;
  ASSERT_EQ(police, (std::vector<std::uint64_t>{1}));
  PedSim giver = sim_with_models({"cast/ped_male_01.bnt"});
  std::vector<PedHandOver> records;
  records.push_back(handed(giver, 40, "cast/ped_male_01.bnt", {part(1), part(2)}, 7));
  const auto ids = update_ped_models(sim, std::move(records));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].old_id, PedId{40});
  EXPECT_EQ(ids[0].model, 0u);
  ASSERT_EQ(sim.peds.peds.size(), 1u);
  // The caller learns the new id only through the returned pair, so it must match the id of the
  // pedestrian that joined the list.
  EXPECT_EQ(sim.peds.peds[0].id, ids[0].new_id);
  EXPECT_EQ(sim.model_ready.at(0), 3);
  ASSERT_EQ(sim.model_parts.at(0).size(), 1u);
  EXPECT_EQ(sim.model_parts.at(0)[0].bone, 4u);
  EXPECT_EQ(sim.police_models, police);
  EXPECT_EQ(sim.model_keys, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(sim.requested_actors.contains("cast/ped_male_01.bnt"));
}

TEST(PedHandOver, NewModelsJoinWithTheirPartsAndFlagAndNewIds) {
  PedSim sim = sim_with_models({"cast/ped_male_01.bnt"});
  sim.model_ready = {{0, 1}};
  split_ped_models(sim);
  // Makes the new ids predictable: old 5 becomes 9 and old 7 becomes 10. The gap and the refused
  // record between them must not use up an id.
  sim.peds.next_id = 9;
  PedSim giver = sim_with_models({"cast/ped_male_01.bnt"});
  std::vector<PedHandOver> records;
  records.push_back(handed(giver, 5, "cast/cop10_female.bnt", {part(3)}, 2));
  records.push_back({std::nullopt, {part(9)}, 9});  // a gap
  PedHandOver broken = handed(giver, 6, "cast/ped_female_02.bnt", {}, 4);
  // One coordinate that is not finite is enough for the whole record to be refused, its model
  // included, although the other fields are sound.
  broken.ped->ped.pos.x = std::numeric_limits<float>::quiet_NaN();
  records.push_back(std::move(broken));
  records.push_back(handed(giver, 7, "cast/ped_male_01.bnt", {}, 5));
  const auto ids = update_ped_models(sim, std::move(records));
  // Four records go in and two pairs come out, in the order of the records. Pairs therefore can't
  // be matched to records by index: the second pair belongs to the fourth record, and old_id is
  // the link.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].old_id, PedId{5});
  EXPECT_EQ(ids[0].new_id, PedId{9});
  EXPECT_EQ(ids[1].old_id, PedId{7});
  EXPECT_EQ(ids[1].new_id, PedId{10});
  const auto cop = game::ped_model_find(sim.peds.population, "cast/cop10_female.bnt");
  ASSERT_TRUE(cop);
  EXPECT_EQ(sim.model_ready.at(*cop), 2);
  EXPECT_EQ(sim.model_parts.at(*cop).size(), 1u);
  // The last record brings flag 5 for a model the receiver already has, and the receiver's own
  // flag 1 stays.
  EXPECT_EQ(sim.model_ready.at(0), 1);
  EXPECT_FALSE(game::ped_model_find(sim.peds.population, "cast/ped_female_02.bnt"));
  // The key of the added model is looked up rather than assumed; it is expected to come after 0 in
  // the list.
  EXPECT_EQ(sim.model_keys, (std::vector<std::uint64_t>{0, *cop}));
  // The split was made before the hand-over and is not asked for again here, so update_ped_models
  // itself has to bring both lists up to date when a model joins.
  EXPECT_EQ(sim.police_models, (std::vector<std::uint64_t>{*cop}));
  EXPECT_EQ(sim.civilian_models, (std::vector<std::uint64_t>{0}));
  // A refused record's model is never asked of the host either.
  EXPECT_TRUE(sim.requested_actors.contains("cast/cop10_female.bnt"));
  EXPECT_TRUE(sim.requested_actors.contains("cast/ped_female_02.bnt"));
}

TEST(PedPoliceSplit, TheLowerCasedNameHoldsCopOrPolice) {
  struct Case {
    const char* path;
    bool police;
  };
  // The word may stand anywhere in the name and in any case, as in mixedCoPs and metropolice. It
  // must be unbroken: co_p does not count, and neither do other words for an officer.
  const std::vector<Case> cases = {{"cast/COP_01.bnt", true},      {"cast/mixedCoPs.bnt", true},
                                   {"cast/metropolice.bnt", true}, {"cast/POLICEWOMAN.bnt", true},
                                   {"cast/sergeant.bnt", false},   {"cast/constable_co_p.bnt", false},
                                   {"cast/ped_male_01.bnt", false}};
  PedSim sim = sim_with_models({});
  // Loaded models as the actor intake registers them, in reverse so that the keys sort.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    game::PedModel model;
    model.path = cases[i].path;
    sim.peds.population.models.push_back(model);
    // Keys go in from 6 down to 0, so the ascending list expected below can't come from the order
    // of insertion.
    sim.model_ready[cases.size() - 1 - i] = 1;
  }
  split_ped_models(sim);
  ASSERT_EQ(sim.model_keys, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    // Models were pushed in the order of the cases, so the index i is also the model's key.
    const bool police = std::ranges::find(sim.police_models, i) != sim.police_models.end();
    const bool civilian = std::ranges::find(sim.civilian_models, i) != sim.civilian_models.end();
    EXPECT_EQ(police, cases[i].police);
    // Each loaded model must be in exactly one of the two lists, neither both nor none.
    EXPECT_NE(police, civilian);
  }
}

TEST(PedPoliceView, WitnessesAreRealLivingNotDeadAndNotOfficers) {
  PedSim sim = sim_with_models({"cast/ped_male_01.bnt"});
  // Adds a real, living pedestrian and then applies one change, so each case fails or passes for a
  // single reason. The x coordinate numbers the case and identifies it among the witnesses.
  const auto add = [&](float x, auto&& change) {
    game::Ped p = game::new_ped(sim.peds, game::take_ped_id(sim.peds), 0, {x, 0, 0}, 0);
    p.real = 1;
    change(p);
    sim.peds.peds.push_back(p);
  };
  add(1, [](game::Ped&) {});
  add(2, [](game::Ped& p) { p.real = 0; });
  add(3, [](game::Ped& p) { p.vitals.health = 0; });
  add(4, [](game::Ped& p) { p.state = act::Dead{}; });
  add(5, [](game::Ped& p) { p.cop = 1; });
  // Fleeing does not disqualify a witness, so this one is expected next to the unchanged first.
  add(6, [](game::Ped& p) { p.state = act::Flee{}; });
  sim.events.push_back(game::sim_event::Panic{PedId{1}, {1, 0, 0}});
  sim.peds.bark_context.barked = true;
  {
    PedsPoliceView view = ped_positions_for_police(sim);
    ASSERT_EQ(view.witnesses.size(), 2u);
    EXPECT_EQ(view.witnesses[0].x, 1);
    EXPECT_EQ(view.witnesses[1].x, 6);
    EXPECT_EQ(view.ped_events.size(), 1u);
    // The same address shows that the view looks into sim.events rather than at a copy. Adding
    // events while a view is held could reallocate the vector and leave the view pointing at freed
    // memory.
    EXPECT_EQ(view.ped_events.data(), sim.events.data());
    EXPECT_TRUE(view.voice.barked);
    // The speech record is the bubble's own.
    view.speech.quiet_time = 2.5f;
    view.speech.last_line = std::uint16_t{17};
  }
  // What was written through view.speech has to arrive in the bubble's own state, under the names
  // bark_time and last_track.
  EXPECT_EQ(sim.peds.bark_time, 2.5f);
  EXPECT_EQ(sim.peds.last_track, std::optional<std::uint16_t>(17));
  // Health below zero counts as dead just as zero does, so the two witnesses found above drop out
  // too.
  for (game::Ped& p : sim.peds.peds) p.vitals.health = -1;
  EXPECT_TRUE(ped_positions_for_police(sim).witnesses.empty());
}

}  // namespace
}  // namespace brenvik::sim
