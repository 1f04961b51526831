// Round trips of the snapshot and its parts.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/snapshot.hpp"
#include "roundtrip.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

using SnapshotTypes = ::testing::Types<Snapshot, SnapshotEntity, EntityState, EntityDefinition, EntityPath,
                                       EntityClass, InteractionInfo, MarkerInfo, ModelInfo>;
INSTANTIATE_TYPED_TEST_SUITE_P(Snapshot, RoundTrip, SnapshotTypes);

TEST(RoundTrip, ManyValuesShareColumns) {
  // Lists put the fields of all their elements into shared columns; a snapshot of many states
  // decodes to the same states in order.
  test::Random r;
  Snapshot s;
  s.tick = 77;
  for (int i = 0; i < 300; ++i) s.states.push_back(test::random_value<EntityState>(r));
  for (int i = 0; i < 50; ++i) s.entities.push_back(test::random_value<SnapshotEntity>(r));
  EXPECT_EQ(decode_snapshot(encode_snapshot(s)).value(), s);
}

}  // namespace
}  // namespace brenvik::net::protocol
