// The shared traffic network, traffic source and parked cars, read through the asset file system.
#include <gtest/gtest.h>

#include "brenvik/assets/big2/traffic_source.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/assets/traffic/car_clusters.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/testkit/disc/disc_writer.hpp"
#include "brenvik/testkit/disc/pak_writer.hpp"
#include "brenvik/testkit/temp_dir.hpp"
#include "brenvik/testkit/world/cars.hpp"
#include "brenvik/testkit/world/traffic.hpp"
#include "test_util.hpp"

namespace brenvik::assets {
namespace {

using testing::error_text;
using testkit::Bytes;
using namespace testkit::world;

// Two columns by two rows give the four nodes that the source test expects.
NetSpec small_grid() {
  StreetGridOptions o;
  o.columns = o.rows = 2;
  o.footways = true;
  return street_grid(o);
}

// A disc whose EE archive holds the given files.
AssetFs asset_fs(testkit::TempDir& dir, std::vector<std::pair<std::string, Bytes>> files) {
  // The given files go into the EE archive, and the IOP archive stays empty but is still supplied
  // to the disc writer.
  testkit::disc::PakWriter ee('C');
  for (auto& [path, bytes] : files) ee.add_file(path, std::move(bytes));
  testkit::disc::DiscContents contents;
  contents.ee_archive = ee.build();
  contents.iop_archive = testkit::disc::PakWriter('k').build();
  testkit::disc::write_disc_folder(dir / "disc", contents);
  auto disc = open_disc(dir / "disc");
  // ASSERT_ macros return without a value and cannot be used in a function that returns an
  // AssetFs, hence EXPECT_ here.
  EXPECT_TRUE(disc) << error_text(disc);
  auto fs = build_asset_fs(std::move(*disc), {});
  EXPECT_TRUE(fs) << error_text(fs);
  return std::move(*fs);
}

// The parsed value is remembered with the file system, and a copy of the AssetFs shares that
// memory. Comparing pointers rather than contents proves that the second call did not parse again.
TEST(TrafficMemo, ATrn2FileGivesOneSharedSourceAndNetwork) {
  testkit::TempDir dir;
  const AssetFs fs = asset_fs(dir, {{"traffic\\trafficnetwork.dat", network_trn2(small_grid(), 2, Payload::zstd)}});
  auto source = memo_trn2_traffic_source(fs);
  ASSERT_TRUE(source) << error_text(source);
  ASSERT_TRUE(*source);
  EXPECT_EQ((*source)->network.links.size(), small_grid().links.size());
  EXPECT_EQ((*source)->node_positions.size(), 4u);
  const AssetFs copy = fs;
  auto again = memo_trn2_traffic_source(copy);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), source->get());  // the same shared value

  auto network = memo_traffic_network(fs);
  ASSERT_TRUE(network) << error_text(network);
  EXPECT_TRUE((*network)->trn2_form);
  EXPECT_EQ(memo_traffic_network(copy)->get(), network->get());
}

// A plain network is a valid state for the source lookup: the result succeeds but its pointer is
// null, so callers must test both levels. The network itself still loads, marked as not being in
// the TRN2 form.
TEST(TrafficMemo, APlainFileGivesNoSourceWithoutAnError) {
  testkit::TempDir dir;
  const AssetFs fs = asset_fs(dir, {{"traffic\\trafficnetwork.dat", network_plain(small_grid())}});
  auto source = memo_trn2_traffic_source(fs);
  ASSERT_TRUE(source) << error_text(source);
  EXPECT_FALSE(*source);
  auto network = memo_traffic_network(fs);
  ASSERT_TRUE(network) << error_text(network);
  EXPECT_FALSE((*network)->trn2_form);
}

// The loop asks twice because the second call meets whatever the first one remembered, and a
// failure must come back with the same message instead of turning into a null source or a success.
TEST(TrafficMemo, AnInvalidSourceFailsOnEveryCall) {
  NetSpec bad = small_grid();
  // Only the second link is changed, which is why the message names link 1, counted from zero.
  bad.links[1].to_slot = 7;
  testkit::TempDir dir;
  const AssetFs fs = asset_fs(dir, {{"traffic\\trafficnetwork.dat", network_trn2(bad, 1, Payload::plain)}});
  for (int call = 0; call < 2; ++call) {
    auto source = memo_trn2_traffic_source(fs);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().message(), "link 1: to slot");
    auto network = memo_traffic_network(fs);
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error().message(), "link 1: to slot");
  }
  testkit::TempDir empty;
  const AssetFs none = asset_fs(empty, {});
  // A missing file is an error in the result itself, unlike a plain file, which gives a successful
  // result with a null pointer.
  EXPECT_FALSE(memo_trn2_traffic_source(none));
  EXPECT_FALSE(memo_traffic_network(none));
}

// Three outcomes are kept apart: the plain form succeeds with an empty optional, the versioned
// form yields the list, and a missing file is an error. The x value 1e7 + 0.5 has no exact float,
// so it survives only if the doubles are never narrowed.
TEST(CarClustersOnDisc, OnlyTheVersionedFormIsReadAtFullPrecision) {
  const std::vector<PlacedCar> cars = {{"van01", 1, 1e7 + 0.5, 0, 2, 0, 0, 0, 3}};
  // Each disc gets its own directory because asset_fs writes to the same "disc" folder name inside
  // it.
  testkit::TempDir plain_dir, versioned_dir, missing_dir;
  auto plain = read_car_clusters_compressed(asset_fs(plain_dir, {{"traffic\\carclusters.bin", carclusters_plain(cars)}}));
  ASSERT_TRUE(plain) << error_text(plain);
  EXPECT_FALSE(*plain);
  auto versioned = read_car_clusters_compressed(
      asset_fs(versioned_dir, {{"traffic\\carclusters.bin", carclusters_versioned(cars, Payload::zstd)}}));
  ASSERT_TRUE(versioned) << error_text(versioned);
  ASSERT_TRUE(*versioned);
  ASSERT_EQ((*versioned)->size(), 1u);
  EXPECT_EQ((**versioned)[0].x, 1e7 + 0.5);
  EXPECT_FALSE(read_car_clusters_compressed(asset_fs(missing_dir, {})));
}

}  // namespace
}  // namespace brenvik::assets
