/*
 * Tests the two encodings of the car cluster file, a plain one with float coordinates and a
 * versioned one with doubles and an optionally compressed body. parse_car_clusters accepts either
 * and yields float records, while parse_precise_car_clusters returns an empty optional for the
 * plain form. The same sample cars feed both writers, so the results can be compared field by
 * field. Failures are checked through the error's chain of causes, outermost first.
 */
#include "brenvik/assets/traffic/car_clusters.hpp"

#include <gtest/gtest.h>

#include "brenvik/testkit/world/cars.hpp"

namespace brenvik::assets {
namespace {

using testkit::Bytes;
using namespace testkit::world;
using Chain = std::vector<std::string>;

// The values probe limits: a name of twelve characters, a coordinate that a float cannot hold
// (near 1e7 floats are 1 apart, so 1e7 + 0.125 rounds to 1e7), and a name whose 0xE9 byte is not
// valid UTF-8.
std::vector<PlacedCar> sample_cars() {
  return {{"TAXI", 0x1234, 100.25, -5.5, 123456.75, 1, 0.5f, 2, 3},
          {"abcdefghijkl", 7, 1e7 + 0.125, 0, -1e7, 4, -1.5f, 5, 6},
          {"caf\xE9", 0, 0, 0, 0, 0, 0, 0, 0}};
}

// The assertion leaves only this helper on failure, so the calling test goes on with its next
// case.
void expect_error(const core::Result<CarClusters>& result, const Chain& chain) {
  ASSERT_FALSE(result) << chain.front();
  EXPECT_EQ(result.error().chain(), chain);
}

TEST(CarClusters, ThePlainFormFieldByField) {
  Bytes file = carclusters_plain(sample_cars());
  file.insert(file.end(), 7, 0xEE);  // trailing bytes are ignored
  auto cars = parse_car_clusters(file);
  ASSERT_TRUE(cars) << cars.error().full();
  ASSERT_EQ(cars->size(), 3u);
  const auto& taxi = (*cars)[0];
  EXPECT_EQ(taxi.name, "taxi");
  EXPECT_EQ(taxi.code, 0x1234u);
  EXPECT_EQ(taxi.x, 100.25f);
  EXPECT_EQ(taxi.y, -5.5f);
  EXPECT_EQ(taxi.z, 123456.75f);
  EXPECT_EQ(taxi.value0, 1u);
  EXPECT_EQ(taxi.value1, 0.5f);
  EXPECT_EQ(taxi.value2, 2u);
  EXPECT_EQ(taxi.value3, 3u);
  EXPECT_EQ((*cars)[1].name, "abcdefghij");  // ten bytes without a NUL are taken whole
  // The lone 0xE9 byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ((*cars)[2].name, "caf\xEF\xBF\xBD");

  auto precise = parse_precise_car_clusters(file);
  ASSERT_TRUE(precise);
  // Being plain is not an error: the result succeeds and holds no list.
  EXPECT_FALSE(precise->has_value());
}

TEST(CarClusters, TheVersionedFormKeepsFullPrecision) {
  // Compression must not change what is parsed, so the same expectations run for both payloads.
  for (auto payload : {Payload::plain, Payload::zstd}) {
    const Bytes file = carclusters_versioned(sample_cars(), payload);
    auto precise = parse_precise_car_clusters(file);
    ASSERT_TRUE(precise) << precise.error().full();
    ASSERT_TRUE(precise->has_value());
    const auto& list = **precise;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].cluster.name, "abcdefghijkl");  // twelve bytes without a NUL
    EXPECT_EQ(list[1].x, 1e7 + 0.125);
    // The embedded cluster holds the float rounding of the double next to it.
    EXPECT_EQ(list[1].cluster.x, static_cast<float>(1e7 + 0.125));
    EXPECT_EQ(list[1].z, -1e7);
    EXPECT_EQ(list[0].cluster.code, 0x1234u);
    EXPECT_EQ(list[1].cluster.value1, -1.5f);
    EXPECT_EQ(list[1].cluster.value3, 6u);

    auto cars = parse_car_clusters(file);
    ASSERT_TRUE(cars) << cars.error().full();
    ASSERT_EQ(cars->size(), 3u);
    EXPECT_EQ((*cars)[0].name, "taxi");
    EXPECT_EQ((*cars)[0].z, 123456.75f);
    EXPECT_EQ((*cars)[1].value0, 4u);
  }
}

TEST(CarClusters, Errors) {
  expect_error(parse_car_clusters(Bytes{'c', 'a', 'r'}), {"not a carclusters.bin"});
  // The seven letters are right, but ten bytes are too few for the 16-byte header.
  expect_error(parse_car_clusters(Bytes{'c', 'a', 'r', 'c', 'l', 'u', 's', 0, 0, 0}), {"not a carclusters.bin"});
  Bytes other = carclusters_plain({});
  other[6] = 'x';
  expect_error(parse_car_clusters(other), {"not a carclusters.bin"});

  Bytes overrun = carclusters_plain(sample_cars());
  // A 16-byte header plus 3 records of 40 bytes gives 136, so removing one byte cuts the last
  // record.
  ASSERT_EQ(overrun.size(), 16u + 120u);
  overrun.pop_back();
  expect_error(parse_car_clusters(overrun), {"carclusters.bin: 3 records overrun"});
  Bytes huge = carclusters_plain({});
  // Bytes 12 to 15 hold the record count. Setting them to 0xFF claims 4294967295 records in a file
  // that has none, which must be refused from the sizes alone.
  huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
  expect_error(parse_car_clusters(huge), {"carclusters.bin: 4294967295 records overrun"});

  // In the versioned body the records start after 8 bytes and take 56 each: 8 + 3 * 56 = 176, one
  // more than the shortened body has.
  Bytes body = carclusters_body(sample_cars());
  body.pop_back();
  expect_error(parse_car_clusters(versioned_file(carclu2_magic, body, Payload::plain)),
               {"carclusters.bin: records end at 176, body is 175"});
  // Four bytes cannot hold the 8-byte body header, which is reported separately from overrunning
  // records.
  body.resize(4);
  expect_error(parse_car_clusters(versioned_file(carclu2_magic, body, Payload::zstd)),
               {"carclusters.bin header: records end at 8, body is 4"});
  expect_error(parse_car_clusters(versioned_file(carclu2_magic, carclusters_body({}, 2), Payload::plain)),
               {"carclusters.bin: BIG2 version 2 (this build reads 1 to 1)"});
  Bytes cut = carclusters_versioned(sample_cars(), Payload::zstd);
  cut.resize(cut.size() - 1);
  expect_error(parse_car_clusters(cut), {"carclusters.bin", "zstd", "incomplete frame"});
  auto precise = parse_precise_car_clusters(cut);
  ASSERT_FALSE(precise);
  EXPECT_EQ(precise.error().chain(), (Chain{"carclusters.bin", "zstd", "incomplete frame"}));
}

}  // namespace
}  // namespace brenvik::assets
