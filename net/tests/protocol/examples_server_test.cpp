// Byte examples of the server messages and snapshots in both directions.
#include <gtest/gtest.h>

#include "examples.hpp"

namespace brenvik::net::protocol {
namespace {

using namespace test;

// Pins the wire bytes of server messages and snapshots. server() and snapshot() each bind one
// codec pair, because a snapshot is coded on its own and not as a server message; examples() mixes
// both kinds of row in one table for the shared checks. The tests after that cover what a row
// can't show: the order of removals, appending to a filled buffer, equality of entity parts and
// the text form of a sky.
Example server(std::string name, ServerMessage m, std::string_view bytes) {
  return example(std::move(name), std::move(m), bytes, encode_server_message, decode_server_message);
}
Example snapshot(std::string name, Snapshot s, std::string_view bytes) {
  return example(std::move(name), std::move(s), bytes, encode_snapshot, decode_snapshot);
}

std::vector<Example> examples() {
  namespace sm = server_msg;

  EntityState state;
  state.id = 7;
  state.pose = NetPose{{100, 0, -50}, 3, {0, 0, 0}};
  Snapshot one_state = snapshot_of(2);
  // Tick 2 and sequence 1 differ, so swapping the two fields would change the bytes 04 02 04 01.
  one_state.sequence = 1;
  one_state.states = {state};

  // An optional starts with a presence byte: chat from the server has 00 and then the text, chat
  // from player 7 has 01 04 07 first. Teleport has one width header for its three numbers: 02
  // makes each two bytes long, even 100, because 300 needs two.
  std::vector<Example> all = {
      // server messages
      server("PlayerLeft 5", sm::PlayerLeft{5}, "02 04 05"),
      server("Busted", sm::Busted{}, "1D"),
      server("Chat from the server", sm::Chat{std::nullopt, "hi"}, "03 00 02 68 69"),
      server("Chat from player 7", sm::Chat{7u, "hi"}, "03 01 04 07 02 68 69"),
      server("Health 100", sm::Health{100.0f, std::nullopt}, "08 00 00 C8 42 00"),
      server("Teleport", sm::Teleport{{100, 200, 300}}, "0F 02 64 00 C8 00 2C 01"),
      server("SessionRules", sm::SessionRules{true, PlayerMapMode::all}, "0D 01 02"),
      server("Sky night", sm::SkyChange{Sky{.palette = {}, .night = 0.5f, .rain = {}, .snow = {}, .snow_depth = {}}},
             "16 00 01 00 00 00 3F 00 00 00"),
      server("Riding none", sm::Riding{}, "07 00"),
      server("GiveWeapon none", sm::GiveWeapon{}, "17 00"),
      server("Restrained", sm::Restrained{true}, "15 01"),
      server("BlobUnavailable", sm::BlobUnavailable{filled(0xAB)}, "13 09 AB 00 00 00 00"),
      // snapshots
      snapshot("empty snapshot", snapshot_of(1), "04 01 04 00 00 00 00 00"),
      snapshot("one removal", snapshot_of(1, {5}), "04 01 04 00 00 00 01 04 05 00"),
      snapshot("one state", one_state,
               "04 02 04 01 00 01 04 07 00 64 00 00 00 00 00 00 00 CE FF FF FF 03 02 0A 00 02 0A 00 00 00 00 00 00"),
  };
  return all;
}

TEST(ServerExamples, CodeToTheirBytesAndBack) { expect_both_ways(examples()); }

TEST(ServerExamples, RefuseEveryCutAndEveryAppendedByte) { expect_cuts_and_appends_refused(examples()); }

// The input is const, so the encoder has to order the ids without changing the caller's list; the
// decoded list is then ascending whatever order went in.
TEST(Examples, RemovalsGoOutInAscendingOrder) {
  const Snapshot unsorted = snapshot_of(4, {9, 3, 6});
  const Snapshot sorted = snapshot_of(4, {3, 6, 9});
  EXPECT_EQ(to_hex(encode_snapshot(unsorted)), to_hex(encode_snapshot(sorted)));
  EXPECT_EQ(decode_snapshot(encode_snapshot(unsorted))->removed, (std::vector<std::uint32_t>{3, 6, 9}));
}

TEST(Examples, ServerMessageIntoAppends) {
  // The AA already in the buffer must survive, and the second message must follow the first with
  // nothing between them.
  Bytes out = hex("AA");
  encode_server_message_into(server_msg::Busted{}, out);
  encode_server_message_into(server_msg::PlayerLeft{5}, out);
  EXPECT_EQ(to_hex(out), "AA 1D 02 04 05");
}

TEST(Examples, EntityPartEquality) {
  // NaN differs from itself, so a part holding it is unequal even when compared with the same
  // object.
  const ModelInfo nan{std::numeric_limits<float>::quiet_NaN(), {}, std::nullopt};
  EXPECT_FALSE(entity_part_eq(nan, nan));
  EXPECT_TRUE(entity_part_eq(ModelInfo{2.0f, {}, std::nullopt}, ModelInfo{2.0f, {}, std::nullopt}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {"a"}, std::nullopt}, ModelInfo{2.0f, {"b"}, std::nullopt}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {"a"}, std::nullopt}, ModelInfo{2.0f, {"a", "b"}, std::nullopt}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {}, 1.0f}, ModelInfo{2.0f, {}, std::nullopt}));
  EXPECT_TRUE(entity_part_eq(ModelInfo{2.0f, {"a"}, 1.0f}, ModelInfo{2.0f, {"a"}, 1.0f}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {}, 1.0f}, ModelInfo{2.0f, {}, 1.5f}));
}

TEST(Examples, SkyText) {
  // Whole floats keep their decimal point (1.0), while the integer palette prints as a plain 3.
  EXPECT_EQ(sky_text(Sky{.palette = 3, .night = 0.5f, .rain = {}, .snow = 1.0f, .snow_depth = {}}),
            "Sky { palette: Some(3), night: Some(0.5), rain: None, snow: Some(1.0), snow_depth: None }");
}

}  // namespace
}  // namespace brenvik::net::protocol
