/*
 * Models each message as a small struct in server_msg and joins them in the variant ServerMessage,
 * where a message's position is its wire number, from 0 for Welcome to 30 for Thrown. The wire
 * descriptions follow the variant and fix the order of fields; the extern coder declarations come
 * last because they depend on those descriptions. A sender fills one struct, stores it in a
 * ServerMessage and encodes it; a receiver decodes the packet back into the variant and dispatches
 * on the alternative it holds. Moving an alternative or a described field breaks peers built with
 * the previous order.
 */
#pragma once
// Everything the server says to one client or to all besides the per-tick snapshot, one message
// per packet; the variant number is the first byte. Blob pieces go on their own channel.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/columns.hpp"
#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/protocol/ids.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::protocol {

enum class PlayerMapMode : std::uint8_t { off, near, all };
// Covers the values 0 to 2, off to all; the count has to grow with the enumerators.
BRENVIK_WIRE_ENUM(PlayerMapMode, 3);

// One player's row in PlayerMap. The position is in whole centimetres, so 12.34 m is stored as
// 1234, while the heading is a float in radians: a player facing +x has atan2(1, 0), about 1.571.
struct PlayerMapEntry {
  std::uint32_t player_id = 0;
  Centimetres position{};
  float heading = 0;  // atan2(facing x, facing z): 0 faces along +z
  bool operator==(const PlayerMapEntry&) const = default;
};
BRENVIK_WIRE_RECORD(PlayerMapEntry, &PlayerMapEntry::player_id, &PlayerMapEntry::position, &PlayerMapEntry::heading);

// The time of day and the weather; each part absent when not set.
struct Sky {
  // Absence is not the same as zero: a Sky with rain set to 0 says there is no rain, while a
  // default Sky leaves it unset, and the two compare unequal.
  std::optional<std::uint8_t> palette;
  std::optional<float> night;
  std::optional<float> rain;
  std::optional<float> snow;
  std::optional<float> snow_depth;
  bool operator==(const Sky&) const = default;
};
BRENVIK_WIRE_RECORD(Sky, &Sky::palette, &Sky::night, &Sky::rain, &Sky::snow, &Sky::snow_depth);

// "Sky { palette: None, night: Some(0.5), ... }", as the log shows a sky.
std::string sky_text(const Sky& sky);

struct CarRecord {
  std::string model;
  std::uint32_t value = 0;
  bool operator==(const CarRecord&) const = default;
};
BRENVIK_WIRE_RECORD(CarRecord, &CarRecord::model, &CarRecord::value);

// Names the weapon by text and not by the WeaponWireId of ids.hpp, so the name has to be looked up
// in the registry before use.
struct WeaponGift {
  std::string name;  // the weapon's registry name
  std::uint32_t ammo = 0;
  bool operator==(const WeaponGift&) const = default;
};
BRENVIK_WIRE_RECORD(WeaponGift, &WeaponGift::name, &WeaponGift::ammo);

namespace server_msg {
// First alternative of ServerMessage, so a default-constructed ServerMessage is a Welcome with
// zero ids and an empty name. Code that builds a message must assign the intended alternative.
struct Welcome {
  std::uint32_t player_id = 0;
  std::uint32_t tick = 0;
  std::string server_name;
  bool operator==(const Welcome&) const = default;
};
struct PlayerJoined {
  std::uint32_t player_id = 0;
  std::string name;
  bool operator==(const PlayerJoined&) const = default;
};
// Carries the same single integer as CarTaken under another name. Separate struct types let a
// visitor tell such messages apart by type, and the variant number does so on the wire.
struct PlayerLeft {
  std::uint32_t player_id = 0;
  bool operator==(const PlayerLeft&) const = default;
};
// The sender is optional because an id of 0 would still be a present value; test from for presence
// before reading it.
struct Chat {
  std::optional<std::uint32_t> from;  // absent for a server mod or the server itself
  std::string text;
  bool operator==(const Chat&) const = default;
};
// The data is a byte list, so its cap is 2^24 elements and not the 16384 that applies to lists by
// default.
struct ModMessage {
  std::string channel;
  std::vector<std::uint8_t> data;
  bool operator==(const ModMessage&) const = default;
};
struct PlayerCar {
  std::optional<CarRecord> car;
  bool operator==(const PlayerCar&) const = default;
};
struct CarTaken {
  std::uint32_t by = 0;
  bool operator==(const CarTaken&) const = default;
};
struct Riding {
  std::optional<std::uint32_t> target;
  bool operator==(const Riding&) const = default;
};
// Here and in Died, by may be absent, so a receiver must handle a change of health or a death that
// names nobody.
struct Health {
  float health = 0;
  std::optional<std::uint32_t> by;
  bool operator==(const Health&) const = default;
};
struct Died {
  std::uint32_t player_id = 0;
  std::optional<std::uint32_t> by;
  bool operator==(const Died&) const = default;
};
struct Respawn {
  Centimetres position{};
  bool operator==(const Respawn&) const = default;
};
struct Say {
  std::uint32_t entity = 0;
  std::string line;
  float seconds = 0;
  bool operator==(const Say&) const = default;
};
struct Interacted {
  std::uint32_t player_id = 0;
  std::string action;
  std::uint32_t handle = 0;
  bool operator==(const Interacted&) const = default;
};
// The defaults are the restrictive ones: no client entities and the player map off.
struct SessionRules {
  bool client_entities = false;
  PlayerMapMode player_map = PlayerMapMode::off;
  bool operator==(const SessionRules&) const = default;
};
// Has no optional around the list, so an empty map is an empty vector. The entries fall under the
// default cap of 16384 per packet.
struct PlayerMap {
  std::vector<PlayerMapEntry> players;
  bool operator==(const PlayerMap&) const = default;
};
// Identical in layout to Respawn; only the variant numbers, 15 here and 10 there, tell the
// receiver which was meant.
struct Teleport {
  Centimetres position{};
  bool operator==(const Teleport&) const = default;
};
// Both vectors are Metres3, three floats each, and not the integer Centimetres that Respawn and
// Teleport use. Mixing the two forms up would be an error by a factor of 100.
struct CarImpulse {
  Metres3 offset{};
  Metres3 impulse{};
  bool operator==(const CarImpulse&) const = default;
};
// Wraps the offer together with its 64-byte signature. The signed message includes the client's
// challenge, so a signature made for one client does not verify for another with a different
// challenge, and this message cannot be coded once and shared as a broadcast can.
struct Offer {
  SignedOffer offer;
  bool operator==(const Offer&) const = default;
};
// Carries the blob's hash and total beside its own offset, so a piece can be matched to its blob
// without reference to earlier pieces. The byte-list cap limits data to 16,777,216 bytes, so a
// larger blob needs several pieces; offset and total are 64-bit and are not bound by that limit.
struct BlobPiece {
  Sha256 hash{};
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const BlobPiece&) const = default;
};
// Repeats the hash so that the receiver can tell which blob is meant when it is waiting for
// several.
struct BlobUnavailable {
  Sha256 hash{};
  bool operator==(const BlobUnavailable&) const = default;
};
// An absent model and an empty model string are different values here.
struct Skin {
  std::optional<std::string> model;
  bool operator==(const Skin&) const = default;
};
struct Restrained {
  bool restrained = false;
  bool operator==(const Restrained&) const = default;
};
// Holds a whole Sky record, in which the unset parts stay visible as absent. The member type is
// written protocol::Sky to name the record in the enclosing namespace explicitly.
struct SkyChange {
  protocol::Sky sky;
  bool operator==(const SkyChange&) const = default;
};
struct GiveWeapon {
  std::optional<WeaponGift> weapon;
  bool operator==(const GiveWeapon&) const = default;
};
struct Refused {
  std::string text;
  bool operator==(const Refused&) const = default;
};
struct RadioClip {
  std::uint32_t clip = 0;
  std::uint32_t voice = 0;
  bool operator==(const RadioClip&) const = default;
};
// Has the clip and voice fields of RadioClip plus a position in whole centimetres.
struct VoiceAt {
  std::uint32_t clip = 0;
  std::uint32_t voice = 0;
  Centimetres position{};
  bool operator==(const VoiceAt&) const = default;
};
struct Heat {
  std::uint8_t heat = 0;
  bool pursuit = false;
  bool operator==(const Heat&) const = default;
};
struct Arrested {
  bool flag = false;
  bool operator==(const Arrested&) const = default;
};
// Has no fields: its variant number, 29, is the entire content.
struct Busted {
  bool operator==(const Busted&) const = default;
};
// The position is in integer centimetres, but the velocity stays in floats and does not use the
// 16-bit Short3 form that encode_velocity produces.
struct Thrown {
  std::uint32_t player_id = 0;
  std::uint32_t value = 0;
  Centimetres position{};
  Metres3 velocity{};
  bool operator==(const Thrown&) const = default;
};
}  // namespace server_msg

// Variant 22 is the message `Sky`; its struct is SkyChange so that it does not hide the record.
using ServerMessage =
    std::variant<server_msg::Welcome, server_msg::PlayerJoined, server_msg::PlayerLeft, server_msg::Chat,
                 server_msg::ModMessage, server_msg::PlayerCar, server_msg::CarTaken, server_msg::Riding,
                 server_msg::Health, server_msg::Died, server_msg::Respawn, server_msg::Say,
                 server_msg::Interacted, server_msg::SessionRules, server_msg::PlayerMap, server_msg::Teleport,
                 server_msg::CarImpulse, server_msg::Offer, server_msg::BlobPiece, server_msg::BlobUnavailable,
                 server_msg::Skin, server_msg::Restrained, server_msg::SkyChange, server_msg::GiveWeapon,
                 server_msg::Refused, server_msg::RadioClip, server_msg::VoiceAt, server_msg::Heat,
                 server_msg::Arrested, server_msg::Busted, server_msg::Thrown>;

// These lines stand outside server_msg because WireRecord must be specialised from a namespace
// that encloses it. The argument order here, not the order in the struct, decides the wire order,
// and a field left out would not be sent.
BRENVIK_WIRE_RECORD(server_msg::Welcome, &server_msg::Welcome::player_id, &server_msg::Welcome::tick,
                    &server_msg::Welcome::server_name);
BRENVIK_WIRE_RECORD(server_msg::PlayerJoined, &server_msg::PlayerJoined::player_id, &server_msg::PlayerJoined::name);
BRENVIK_WIRE_RECORD(server_msg::PlayerLeft, &server_msg::PlayerLeft::player_id);
BRENVIK_WIRE_RECORD(server_msg::Chat, &server_msg::Chat::from, &server_msg::Chat::text);
BRENVIK_WIRE_RECORD(server_msg::ModMessage, &server_msg::ModMessage::channel, &server_msg::ModMessage::data);
BRENVIK_WIRE_RECORD(server_msg::PlayerCar, &server_msg::PlayerCar::car);
BRENVIK_WIRE_RECORD(server_msg::CarTaken, &server_msg::CarTaken::by);
BRENVIK_WIRE_RECORD(server_msg::Riding, &server_msg::Riding::target);
BRENVIK_WIRE_RECORD(server_msg::Health, &server_msg::Health::health, &server_msg::Health::by);
BRENVIK_WIRE_RECORD(server_msg::Died, &server_msg::Died::player_id, &server_msg::Died::by);
BRENVIK_WIRE_RECORD(server_msg::Respawn, &server_msg::Respawn::position);
BRENVIK_WIRE_RECORD(server_msg::Say, &server_msg::Say::entity, &server_msg::Say::line, &server_msg::Say::seconds);
BRENVIK_WIRE_RECORD(server_msg::Interacted, &server_msg::Interacted::player_id, &server_msg::Interacted::action,
                    &server_msg::Interacted::handle);
BRENVIK_WIRE_RECORD(server_msg::SessionRules, &server_msg::SessionRules::client_entities,
                    &server_msg::SessionRules::player_map);
BRENVIK_WIRE_RECORD(server_msg::PlayerMap, &server_msg::PlayerMap::players);
BRENVIK_WIRE_RECORD(server_msg::Teleport, &server_msg::Teleport::position);
BRENVIK_WIRE_RECORD(server_msg::CarImpulse, &server_msg::CarImpulse::offset, &server_msg::CarImpulse::impulse);
BRENVIK_WIRE_RECORD(server_msg::Offer, &server_msg::Offer::offer);
BRENVIK_WIRE_RECORD(server_msg::BlobPiece, &server_msg::BlobPiece::hash, &server_msg::BlobPiece::offset,
                    &server_msg::BlobPiece::total, &server_msg::BlobPiece::data);
BRENVIK_WIRE_RECORD(server_msg::BlobUnavailable, &server_msg::BlobUnavailable::hash);
BRENVIK_WIRE_RECORD(server_msg::Skin, &server_msg::Skin::model);
BRENVIK_WIRE_RECORD(server_msg::Restrained, &server_msg::Restrained::restrained);
BRENVIK_WIRE_RECORD(server_msg::SkyChange, &server_msg::SkyChange::sky);
BRENVIK_WIRE_RECORD(server_msg::GiveWeapon, &server_msg::GiveWeapon::weapon);
BRENVIK_WIRE_RECORD(server_msg::Refused, &server_msg::Refused::text);
BRENVIK_WIRE_RECORD(server_msg::RadioClip, &server_msg::RadioClip::clip, &server_msg::RadioClip::voice);
BRENVIK_WIRE_RECORD(server_msg::VoiceAt, &server_msg::VoiceAt::clip, &server_msg::VoiceAt::voice,
                    &server_msg::VoiceAt::position);
BRENVIK_WIRE_RECORD(server_msg::Heat, &server_msg::Heat::heat, &server_msg::Heat::pursuit);
BRENVIK_WIRE_RECORD(server_msg::Arrested, &server_msg::Arrested::flag);
// An empty field list gives an empty tuple; the line is still needed, because WireRecord has no
// general definition for the coder to fall back on.
BRENVIK_WIRE_RECORD(server_msg::Busted);
BRENVIK_WIRE_RECORD(server_msg::Thrown, &server_msg::Thrown::player_id, &server_msg::Thrown::value,
                    &server_msg::Thrown::position, &server_msg::Thrown::velocity);

// Appends the coded message to `out`; a message sent to many clients is coded once.
void encode_server_message_into(const ServerMessage& message, Bytes& out);
// Returns a new buffer for a single message, where encode_server_message_into extends one the
// caller already holds.
Bytes encode_server_message(const ServerMessage& message);
// Returns an error in the Result when the packet is malformed, so check it before reading the
// message.
core::Result<ServerMessage> decode_server_message(std::span<const std::uint8_t> packet);

// The coders of these types are instantiated once, in server_message.cpp.
BRENVIK_WIRE_CODED(ServerMessage);
// Records and enums used inside messages are listed too, so each can be coded alone. The
// server_msg structs are not, so they are coded through ServerMessage, which supplies the variant
// number.
BRENVIK_WIRE_CODED(Sky);
BRENVIK_WIRE_CODED(PlayerMapMode);
BRENVIK_WIRE_CODED(PlayerMapEntry);
BRENVIK_WIRE_CODED(CarRecord);
BRENVIK_WIRE_CODED(WeaponGift);

}  // namespace brenvik::net::protocol
