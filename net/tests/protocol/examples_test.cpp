// Every byte example of the protocol in both directions: the value codes to exactly these bytes,
// and these bytes decode to exactly this value.
#include <gtest/gtest.h>

#include <functional>

#include "brenvik/net/protocol/client_message.hpp"
#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/codec.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/protocol/snapshot.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

using test::hex;
using test::to_hex;

// Runs the codec both ways over one table of client messages, server messages, snapshots, client
// state and offers. examples() builds the table anew on each call through client(), server(),
// snapshot() and value(), which all end in example(). That function wraps a typed value and its
// codec pair in closures, so rows of unlike types fit in one vector. Two tests loop over the
// table; the others call the codec directly for what a row can't express, such as refused input,
// ordering, appending, equality and text.
struct Example {
  std::string name;
  Bytes bytes;
  std::function<Bytes()> encode_value;
  std::function<bool(std::span<const std::uint8_t>)> decodes_to_value;
  // Kept apart from decodes_to_value, which is also false when a damaged input decodes to a
  // different value; the refusal test must tell that case from a real refusal.
  std::function<bool(std::span<const std::uint8_t>)> decodes;  // to any value
};

// Both closures capture value by copy, so a row stays valid after the locals of examples() are
// gone.
template <class T, class Enc, class Dec>
Example example(std::string name, T value, std::string_view bytes, Enc enc, Dec dec) {
  // The hex text is turned into bytes here at once, so callers may pass a view of a temporary
  // string, as the rows built with + do.
  return {std::move(name), hex(bytes), [value, enc] { return enc(value); },
          [value, dec](std::span<const std::uint8_t> b) {
            // A failed decode has no value to compare, hence the has_value() test before the
            // dereference.
            auto v = dec(b);
            return v.has_value() && *v == value;
          },
          [dec](std::span<const std::uint8_t> b) { return dec(b).has_value(); }};
}
// Taking ClientMessage by value lets a row pass a plain struct such as Chat, which converts to the
// message type that the encoder expects.
Example client(std::string name, ClientMessage m, std::string_view bytes) {
  return example(std::move(name), std::move(m), bytes, encode_client_message, decode_client_message);
}
Example server(std::string name, ServerMessage m, std::string_view bytes) {
  return example(std::move(name), std::move(m), bytes, encode_server_message, decode_server_message);
}
Example snapshot(std::string name, Snapshot s, std::string_view bytes) {
  return example(std::move(name), std::move(s), bytes, encode_snapshot, decode_snapshot);
}
// For types coded without a message around them. The lambdas fix T, since a generic encode or
// decode can't be deduced when passed by its bare name.
template <class T>
Example value(std::string name, T v, std::string_view bytes) {
  return example(std::move(name), std::move(v), bytes, [](const T& x) { return encode(x); },
                 [](std::span<const std::uint8_t> b) { return decode<T>(b); });
}

// The other fields keep their defaults, which is why the snapshot rows made from this alone have
// 04 00 for the sequence.
Snapshot snapshot_of(std::uint32_t tick, std::vector<std::uint32_t> removed = {}) {
  Snapshot s;
  s.tick = tick;
  s.removed = std::move(removed);
  return s;
}

// Equal bytes give a short form that is easy to check: 09, the common byte, then 32 offsets of one
// bit each, which is four zero bytes. So 0xAB becomes 09 AB 00 00 00 00.
Sha256 filled(std::uint8_t byte) {
  Sha256 h;
  h.fill(byte);
  return h;
}

std::vector<Example> examples() {
  using namespace client_msg;
  namespace sm = server_msg;
  // Starts with a space so that it can be joined directly to the hex text before it.
  const std::string zeros16 = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

  EntityState state;
  state.id = 7;
  // The negative coordinate shows the full width: header 00, then four bytes for each of the
  // three, with -50 as CE FF FF FF.
  state.pose = NetPose{{100, 0, -50}, 3, {0, 0, 0}};
  Snapshot one_state = snapshot_of(2);
  one_state.sequence = 1;
  one_state.states = {state};

  ModOffer equal_key;
  equal_key.server_name = "s";

  entity_cmd::Spawn marker;
  marker.entity.kind = entity_kind::Marker{false, 0.0f, {255, 0, 0, 255}};

  // The width header depends on the field. The id 5 is 04 05, but the one-byte blob offset 0 is 06
  // 00, and 70000 = 0x11170 is too big for two bytes, so it takes header 02 and the four bytes 70
  // 11 01 00.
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
      // client state, pose, offer
      example("smallest client state", ClientState{},
              "04 00 04 00 04 00 04 00 04 0A 00 03 02 0A 00 02 0A 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00",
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
    // One offer is refilled on each pass; value() takes it by copy, so the rows added earlier keep
    // their own key.
    equal_key.server_key.fill(static_cast<std::uint8_t>(byte));
    // The number in the name is decimal, so the row for 0xAB is reported as "ModOffer key 171".
    // After the key, 01 73 is the one-letter server name "s".
    all.push_back(value("ModOffer key " + std::to_string(byte), equal_key, std::string(key) + " 01 73 00 00 00 00"));
  }
  return all;
}

TEST(Examples, CodeToTheirBytesAndBack) {
  for (const auto& e : examples()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(to_hex(e.encode_value()), to_hex(e.bytes));
    // Decodes the written bytes, not the encoder's output, so a mistake made alike in both
    // directions still fails.
    EXPECT_TRUE(e.decodes_to_value(e.bytes));
  }
}

TEST(Examples, RefuseEveryCutAndEveryAppendedByte) {
  for (const auto& e : examples()) {
    SCOPED_TRACE(e.name);
    // Starts at 0, so empty input must be refused too, and stops before the full size, which is
    // valid. A one-byte row such as Busted has just the empty cut.
    for (std::size_t cut = 0; cut < e.bytes.size(); ++cut)
      EXPECT_FALSE(e.decodes(std::span(e.bytes).first(cut))) << "cut to " << cut;
    Bytes longer = e.bytes;
    longer.push_back(0);
    EXPECT_FALSE(e.decodes(longer));
  }
}

TEST(Examples, TopLevelDecodersRefuseAppendedBytes) {
  // The refusal comes from the decoder, not from a value that differs.
  EXPECT_FALSE(decode_client_message(hex("01 02 68 69 00")).has_value());
  // Each half is a whole "Chat hi", so a decoder that stopped after the first message would accept
  // this.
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
  // MadeOf is command 14 (0E), so 15 is the next number after it.
  EXPECT_FALSE(decode_client_message(hex("0D 0F 04 07")).has_value());         // command 15
  // Differs from the row "Entity MadeOf 7" only in the last byte, 08 instead of 07.
  EXPECT_FALSE(decode_client_message(hex("0D 0E 04 07 01 08")).has_value());   // material 8
  // Spawn with the kind 5: the rest of a person spawn follows.
  const std::string spawn_tail = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // Must decode, as the control for the next check: the two inputs differ only in the kind byte,
  // 00 against 05, so the refusal can't come from the tail.
  EXPECT_TRUE(decode_client_message(hex("0D 00 04 00 00 00" + spawn_tail)).has_value());
  EXPECT_FALSE(decode_client_message(hex("0D 00 04 00 05 00" + spawn_tail)).has_value());
  // A snapshot entity of kind 8, and the same with kind 7.
  EXPECT_FALSE(decode_snapshot(hex("04 01 04 00 01 04 00 08 00 04 00 00 00 00 00 00 00")).has_value());
  // Here 04 01 is the tick, 04 00 the sequence, 01 the count of entities and 04 00 the id; the
  // byte after that is the kind. Accepting 07 shows that the rest of the input is well formed.
  EXPECT_TRUE(decode_snapshot(hex("04 01 04 00 01 04 00 07 00 04 00 00 00 00 00 00 00")).has_value());
}

TEST(Examples, HelloWithInvalidNameDoesNotDecode) {
  // Only the second name byte differs from the Hello row: FF can't occur in UTF-8, and all lengths
  // still match.
  EXPECT_FALSE(decode_client_message(hex("00 03 41 FF 6E 05 30 2E 31 2E 30 00 0A 00 00 00 00")).has_value());
}

TEST(Examples, RemovalsGoOutInAscendingOrder) {
  const Snapshot unsorted = snapshot_of(4, {9, 3, 6});
  const Snapshot sorted = snapshot_of(4, {3, 6, 9});
  // Compares the bytes as well as the decoded list, so the sorting has to happen while encoding
  // and not in the decoder.
  EXPECT_EQ(to_hex(encode_snapshot(unsorted)), to_hex(encode_snapshot(sorted)));
  EXPECT_EQ(decode_snapshot(encode_snapshot(unsorted))->removed, (std::vector<std::uint32_t>{3, 6, 9}));
}

TEST(Examples, ServerMessageIntoAppends) {
  Bytes out = hex("AA");
  // The buffer goes through both calls without being cleared, so several messages can be gathered
  // in one; the decoder for a single message refuses such a run.
  encode_server_message_into(server_msg::Busted{}, out);
  encode_server_message_into(server_msg::PlayerLeft{5}, out);
  EXPECT_EQ(to_hex(out), "AA 1D 02 04 05");
}

TEST(Examples, EntityPartEquality) {
  const ModelInfo nan{std::numeric_limits<float>::quiet_NaN(), {}, std::nullopt};
  // Equality follows float rules and has no shortcut for comparing an object with itself.
  EXPECT_FALSE(entity_part_eq(nan, nan));
  EXPECT_TRUE(entity_part_eq(ModelInfo{2.0f, {}, std::nullopt}, ModelInfo{2.0f, {}, std::nullopt}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {"a"}, std::nullopt}, ModelInfo{2.0f, {"b"}, std::nullopt}));
  // One list is the start of the other, so comparing only the common length would wrongly call
  // them equal.
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {"a"}, std::nullopt}, ModelInfo{2.0f, {"a", "b"}, std::nullopt}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {}, 1.0f}, ModelInfo{2.0f, {}, std::nullopt}));
  EXPECT_TRUE(entity_part_eq(ModelInfo{2.0f, {"a"}, 1.0f}, ModelInfo{2.0f, {"a"}, 1.0f}));
  EXPECT_FALSE(entity_part_eq(ModelInfo{2.0f, {}, 1.0f}, ModelInfo{2.0f, {}, 1.5f}));
}

TEST(Examples, SkyText) {
  // Sets some fields and leaves others empty, so both forms, Some(...) and None, appear in the
  // fixed field order.
  EXPECT_EQ(sky_text(Sky{.palette = 3, .night = 0.5f, .rain = {}, .snow = 1.0f, .snow_depth = {}}),
            "Sky { palette: Some(3), night: Some(0.5), rain: None, snow: Some(1.0), snow_depth: None }");
}

}  // namespace
}  // namespace brenvik::net::protocol
