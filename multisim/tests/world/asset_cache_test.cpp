#include "brenvik/multisim/asset_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "brenvik/assets/bnt/model.hpp"
#include "brenvik/multisim/asset_host.hpp"
#include "brenvik/multisim/world.hpp"
#include "sample_disc.hpp"

namespace brenvik::multisim {
namespace {

// Every car model read and parsed passes the drive-side mark once, so the mark counts loads.
std::atomic<int> model_loads{0};
void count_load(assets::BntModel&, std::string_view) { ++model_loads; }

assets::CarTable sample_rows() {
  auto bytes = assets::read_patched_file(test::sample_disc(), "cars/cars.csv");
  EXPECT_TRUE(bytes);
  auto rows = assets::parse_cars_csv(*bytes);
  EXPECT_TRUE(rows) << rows.error().full();
  return rows ? std::move(*rows) : assets::CarTable{};
}

// The sample disc with a mod that adds "cars/ghost01.bnt" (the hatchback's model under a name
// the car table does not list).
assets::AssetFs disc_with_ghost_model() {
  static testkit::TempDir dir;
  auto hatch = assets::read_patched_file(test::sample_disc(), "cars/hatch01.bnt");
  EXPECT_TRUE(hatch);
  dir.write("ee/cars/ghost01.bnt", *hatch);
  assets::AssetFs fs = test::sample_disc();
  auto view = assets::index_pak_with_mods(fs.ee.pak, std::vector<assets::ModFolder>{{"ghosts", dir / "ee"}}, "EE");
  EXPECT_TRUE(view) << view.error().full();
  fs.ee = std::move(*view);
  return fs;
}

std::string error_of(const core::Result<game::TrafficModel>& result) {
  return result ? std::string("(loaded)") : result.error().full();
}

TEST(AssetCache, TwoBubblesAskingForOneModelLoadItOnce) {
  model_loads = 0;
  AssetCache cache(test::sample_disc(), sample_rows(), {}, count_load);
  AssetRequests first, second;
  WorldAssetHost a(cache, first), b(cache, second);
  a.request_vehicle_model("hatch01");
  b.request_vehicle_model("HATCH01");  // names are lower-cased: the same model
  std::vector<sim::LoadedVehicleModel> got_a, got_b;
  std::thread ta([&] { got_a = a.take_vehicle_models(); });
  std::thread tb([&] { got_b = b.take_vehicle_models(); });
  ta.join();
  tb.join();
  EXPECT_EQ(model_loads, 1);
  ASSERT_EQ(got_a.size(), 1u);
  ASSERT_EQ(got_b.size(), 1u);
  EXPECT_EQ(got_a[0].name, "hatch01");
  EXPECT_EQ(got_b[0].name, "HATCH01");  // as it was asked for
  ASSERT_TRUE(got_a[0].model) << got_a[0].model.error().full();
  ASSERT_TRUE(got_b[0].model) << got_b[0].model.error().full();
  EXPECT_EQ(got_a[0].model->name, "hatch01");
  EXPECT_EQ(got_b[0].model->name, "hatch01");
  EXPECT_EQ(cache.vehicle_count(), 1u);
  // A later bubble gets its own copy without a load.
  EXPECT_TRUE(cache.vehicle_model("Hatch01"));
  EXPECT_EQ(model_loads, 1);
  EXPECT_TRUE(first.vehicle_models.empty());
  EXPECT_TRUE(second.vehicle_models.empty());
}

TEST(AssetCache, AFailureIsKeptAndAnswersItsTextAgainWithoutALoad) {
  model_loads = 0;
  AssetCache cache(disc_with_ghost_model(), sample_rows(), {"ghost01", "phantom"}, count_load);
  // The model reads and parses, but the car table has no row for it.
  EXPECT_EQ(error_of(cache.vehicle_model("ghost01")), "ghost01 is not in cars.csv");
  EXPECT_EQ(model_loads, 1);
  EXPECT_EQ(error_of(cache.vehicle_model("ghost01")), "ghost01 is not in cars.csv");
  EXPECT_EQ(error_of(cache.vehicle_model("GHOST01")), "ghost01 is not in cars.csv");
  EXPECT_EQ(model_loads, 1);
  // A mod vehicle without a file keeps the read error, path first.
  const std::string missing = error_of(cache.vehicle_model("phantom"));
  EXPECT_EQ(missing.rfind("cars/phantom.bnt: ", 0), 0u) << missing;
  EXPECT_EQ(error_of(cache.vehicle_model("phantom")), missing);
  EXPECT_EQ(cache.vehicle_count(), 2u);

  // Actors too: a missing one is read once and its text answered after.
  const auto nobody = cache.actor("cast/nobody.bnt");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().full().rfind("cast/nobody.bnt: ", 0), 0u) << nobody.error().full();
  EXPECT_EQ(cache.counts().actor_loads, 1u);
  const auto again = cache.actor("cast/nobody.bnt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().full(), nobody.error().full());
  EXPECT_EQ(cache.counts().actor_loads, 1u);
}

TEST(AssetCache, ARefusedNameReachesNoFile) {
  model_loads = 0;
  // The mod's "cars/ghost01.bnt" reads and parses, but no mod names ghost01 as its vehicle.
  AssetCache cache(disc_with_ghost_model(), sample_rows(), {"my_car"}, count_load);
  // A read would answer with the path's error instead; ghost01 would even load.
  for (const char* name : {"ghost01", "GHOST01", "../cars/hatch01", "hatch01.bnt", "cars/hatch01", "hatch01/",
                           "hatch 01", "", "nosuch"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of(cache.vehicle_model(name)), "not a car model name");
  }
  EXPECT_EQ(model_loads, 0);
  EXPECT_EQ(cache.vehicle_count(), 0u);
  EXPECT_TRUE(cache.vehicle_model("hatch01"));
  EXPECT_EQ(model_loads, 1);
}

TEST(AssetCache, ActorsAreLoadedWithTheirBodyTableAndTheDetailFlag) {
  AssetCache cache(test::sample_disc(), sample_rows(), {}, nullptr);
  const auto actor = cache.actor("cast/genericmale.bnt");
  ASSERT_TRUE(actor) << actor.error().full();
  EXPECT_EQ(actor->model.path, "cast/genericmale.bnt");
  EXPECT_EQ(actor->detail, 1);
  EXPECT_FALSE(actor->body.parts.empty());
  EXPECT_EQ(actor->body.parts.size(), actor->body.levels.size());
  // Names are kept byte for byte: another case is another entry.
  EXPECT_TRUE(cache.actor("CAST/GENERICMALE.BNT"));
  EXPECT_EQ(cache.counts().actor_loads, 2u);
  EXPECT_EQ(cache.actor_count(), 2u);
}

TEST(AssetCache, TheActorHalfKeeps256NamesAndDropsTheOldestFirst) {
  AssetCache cache(test::sample_disc(), sample_rows(), {}, nullptr);
  const auto name = [](int i) { return "cast/crowd" + std::to_string(i) + ".bnt"; };
  for (int i = 0; i < 257; ++i) EXPECT_FALSE(cache.actor(name(i)));
  EXPECT_EQ(cache.actor_count(), 256u);
  EXPECT_EQ(cache.counts().actor_loads, 257u);
  // The newest 256 are kept; the first was dropped and is read again.
  EXPECT_FALSE(cache.actor(name(256)));
  EXPECT_FALSE(cache.actor(name(1)));
  EXPECT_EQ(cache.counts().actor_loads, 257u);
  EXPECT_FALSE(cache.actor(name(0)));
  EXPECT_EQ(cache.counts().actor_loads, 258u);
  EXPECT_EQ(cache.actor_count(), 256u);
  // The model half has the same bound, kept by the car model cache.
  EXPECT_EQ(asset_cache_capacity, 256u);
}

TEST(WorldAssetHost, RequestsWaitInOrderUntilATakeResolvesThemAll) {
  model_loads = 0;
  AssetCache cache(test::sample_disc(), sample_rows(), {}, count_load);
  AssetRequests requests;
  WorldAssetHost host(cache, requests);
  host.request_vehicle_model("van01");
  host.request_vehicle_model("bus01");
  host.request_vehicle_model("van01");  // not merged
  host.request_actor("cast/genericfemale.bnt");
  host.request_actor("cast/nobody.bnt");
  EXPECT_EQ(requests.vehicle_models, (std::vector<std::string>{"van01", "bus01", "van01"}));
  EXPECT_EQ(requests.actors, (std::vector<std::string>{"cast/genericfemale.bnt", "cast/nobody.bnt"}));
  EXPECT_EQ(model_loads, 0);  // a request loads nothing

  const auto models = host.take_vehicle_models();
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].name, "van01");
  EXPECT_EQ(models[1].name, "bus01");
  EXPECT_EQ(models[2].name, "van01");
  for (const auto& m : models) EXPECT_TRUE(m.model) << m.name;
  EXPECT_EQ(model_loads, 2);
  EXPECT_TRUE(requests.vehicle_models.empty());
  EXPECT_TRUE(host.take_vehicle_models().empty());

  EXPECT_EQ(requests.actors.size(), 2u);  // the actors wait for their own take
  const auto actors = host.take_actors();
  ASSERT_EQ(actors.size(), 2u);
  EXPECT_EQ(actors[0].name, "cast/genericfemale.bnt");
  EXPECT_TRUE(actors[0].actor);
  EXPECT_EQ(actors[1].name, "cast/nobody.bnt");
  EXPECT_FALSE(actors[1].actor);
  EXPECT_TRUE(requests.actors.empty());
}

}  // namespace
}  // namespace brenvik::multisim
