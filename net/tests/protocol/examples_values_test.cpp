// Byte examples of the client state, the pose and the offer in both directions, and the
// refusals of the top-level decoders.
#include <gtest/gtest.h>

#include "examples.hpp"

namespace brenvik::net::protocol {
namespace {

using namespace test;

std::vector<Example> examples() {
  ClientState controls_only;
  controls_only.controls.emplace().fill(1);

  ModOffer equal_key;
  equal_key.server_name = "s";

  std::vector<Example> all = {
      // client state, pose, offer
      example("smallest client state", ClientState{},
              "04 00 04 00 04 00 04 00 04 0A 00 03 02 0A 00 02 0A 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00",
              encode_client_state, decode_client_state),
      // Car controls while not driving decode like any others.
      example("client state with controls, not driving", controls_only,
              "04 00 04 00 04 00 04 00 04 0A 00 03 02 0A 00 02 0A 00 00 00 00 00 00 00 04 00 00 00 00 00 00 01 0A FF FF 07",
              encode_client_state, decode_client_state),
      value("pose", NetPose{{150, -20, 3000}, 3, {0, 0, 0}}, "00 96 00 00 00 EC FF FF FF B8 0B 00 00 03 02 0A 00"),
      value("ModKind session", ModKind::session, "00"),
      value("ModKind world", ModKind::world, "01"),
      value("ModKind look", ModKind::look, "02"),
      example("empty manifest cache", std::vector<CachedManifestFile>{}, "00",
              [](const std::vector<CachedManifestFile>& v) { return encode_manifest_cache(v); },
              decode_manifest_cache),
  };
  // A key of equal bytes: one bit each only for bytes 0 and 1, else the offset form.
  for (const auto& [byte, key] : {std::pair{0x00, "0A 00 00 00 00"}, std::pair{0x01, "0A FF FF FF FF"},
                                  std::pair{0xAB, "09 AB 00 00 00 00"}}) {
    equal_key.server_key.fill(static_cast<std::uint8_t>(byte));
    all.push_back(value("ModOffer key " + std::to_string(byte), equal_key, std::string(key) + " 01 73 00 00 00 00"));
  }
  return all;
}

TEST(ValueExamples, CodeToTheirBytesAndBack) { expect_both_ways(examples()); }

TEST(ValueExamples, RefuseEveryCutAndEveryAppendedByte) { expect_cuts_and_appends_refused(examples()); }

TEST(Examples, TopLevelDecodersRefuseAppendedBytes) {
  // The refusal comes from the decoder, not from a value that differs.
  EXPECT_FALSE(decode_client_message(hex("01 02 68 69 00")).has_value());
  EXPECT_FALSE(decode_client_message(hex("01 02 68 69 01 02 68 69")).has_value());  // two messages
  EXPECT_FALSE(decode_server_message(hex("1D 1D")).has_value());
  EXPECT_FALSE(decode_snapshot(hex("04 01 04 00 00 00 00 00 00")).has_value());
  EXPECT_FALSE(decode_manifest_cache(hex("00 00")).has_value());
}

TEST(Examples, RefuseVariantsOutOfRange) {
  EXPECT_FALSE(decode_client_message(hex("11")).has_value());      // 17
  EXPECT_FALSE(decode_client_message(hex("FF")).has_value());
  EXPECT_FALSE(decode_server_message(hex("1F")).has_value());      // 31
  EXPECT_TRUE(decode_server_message(hex("1D")).has_value());
  EXPECT_FALSE(decode_client_message(hex("0D 0F 04 07")).has_value());         // command 15
  EXPECT_FALSE(decode_client_message(hex("0D 0E 04 07 01 08")).has_value());   // material 8
  // Spawn with the kind 5: the rest of a person spawn follows.
  const std::string spawn_tail = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_TRUE(decode_client_message(hex("0D 00 04 00 00 00" + spawn_tail)).has_value());
  EXPECT_FALSE(decode_client_message(hex("0D 00 04 00 05 00" + spawn_tail)).has_value());
  // A snapshot entity of kind 8, and the same with kind 7.
  EXPECT_FALSE(decode_snapshot(hex("04 01 04 00 01 04 00 08 00 04 00 00 00 00 00 00 00")).has_value());
  EXPECT_TRUE(decode_snapshot(hex("04 01 04 00 01 04 00 07 00 04 00 00 00 00 00 00 00")).has_value());
}

}  // namespace
}  // namespace brenvik::net::protocol
