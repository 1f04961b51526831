// Byte examples of the client messages in both directions.
#include <gtest/gtest.h>

#include "examples.hpp"

namespace brenvik::net::protocol {
namespace {

using namespace test;

// Pins the wire bytes of the messages a client sends. client() fixes the message type and its
// codec pair, so a row needs only a message struct and its hex text. examples() collects the rows,
// and the two ClientExamples tests pass them to the shared checks, first both directions, then cut
// or lengthened input. The last test feeds bytes to the decoder directly, since a row can't hold
// input that must not decode.
Example client(std::string name, ClientMessage m, std::string_view bytes) {
  return example(std::move(name), std::move(m), bytes, encode_client_message, decode_client_message);
}

std::vector<Example> examples() {
  using namespace client_msg;
  const std::string zeros16 = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

  entity_cmd::Spawn marker;
  marker.entity.kind = entity_kind::Marker{false, 0.0f, {255, 0, 0, 255}};

  // The first byte picks the message. In PickUp 300 that is 0F; 02 then announces a two-byte
  // number, and 2C 01 is 0x012C = 300, low byte first.
  std::vector<Example> all = {
      // client messages
      client("Chat hi", Chat{"hi"}, "01 02 68 69"),
      client("Chat empty", Chat{""}, "01 00"),
      client("Hello", Hello{"Ann", "0.1.0", {}, {}}, "00 03 41 6E 6E 05 30 2E 31 2E 30 00 0A 00 00 00 00"),
      client("PickUp 300", PickUp{300}, "0F 02 2C 01"),
      client("SitInCar none", SitInCar{}, "09 00"),
      client("SitInCar 5", SitInCar{5u}, "09 01 04 05"),
      client("Ride none", Ride{}, "0B 00"),
      client("FetchBlob offset 0", FetchBlob{filled(0xAB), 0}, "0E 09 AB 00 00 00 00 06 00"),
      client("FetchBlob offset 70000", FetchBlob{filled(0xAB), 70000}, "0E 09 AB 00 00 00 00 02 70 11 01 00"),
      client("Entity Remove 7", Entity{entity_cmd::Remove{7}}, "0D 05 04 07"),
      client("Entity Place 1", Entity{entity_cmd::Place{1, {0, 0, 0}, 0}},
             "0D 01 04 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
      client("Entity Spawn marker", Entity{marker},
             "0D 00 04 00 02 00 00 00 00 00 00 FF 00 00 FF" + zeros16 + " 00 00 00 00"),
      client("Entity MadeOf 7", Entity{entity_cmd::MadeOf{7, static_cast<Material>(7)}}, "0D 0E 04 07 01 07"),
  };
  return all;
}

TEST(ClientExamples, CodeToTheirBytesAndBack) { expect_both_ways(examples()); }

TEST(ClientExamples, RefuseEveryCutAndEveryAppendedByte) { expect_cuts_and_appends_refused(examples()); }

// The bytes of the Hello row with the second name byte 6E replaced by FF, which never occurs in
// UTF-8. The length 03 still fits.
TEST(Examples, HelloWithInvalidNameDoesNotDecode) {
  EXPECT_FALSE(decode_client_message(hex("00 03 41 FF 6E 05 30 2E 31 2E 30 00 0A 00 00 00 00")).has_value());
}

}  // namespace
}  // namespace brenvik::net::protocol
