/*
 * Gathers the requests a client can send into one std::variant and gives each a field list for the
 * wire coders. A sender fills one of the structs, wraps it in the variant and encodes it; the
 * receiver decodes the packet back into the variant and acts on the alternative it holds. Since
 * the alternative's number leads the packet, inserting or reordering alternatives renumbers those
 * after it and breaks peers built with the old order: Hello is 0, Chat 1, Throw 16.
 */
#pragma once
// Everything a client says to the server besides its per-tick state, one message per packet on
// the reliable channel. The variant number is the first byte of every packet.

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
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::protocol {

namespace client_msg {
// As the first alternative, this is also what a default-constructed ClientMessage holds, with
// empty texts and an all-zero challenge.
struct Hello {
  std::string name;
  std::string mod_api;
  std::vector<std::string> mods;  // each "id@version"
  std::array<std::uint8_t, 32> challenge{};
  bool operator==(const Hello&) const = default;
};
struct Chat {
  std::string text;
  bool operator==(const Chat&) const = default;
};
// The channel here is text carried inside the message, separate from the numbered transport
// channel that the packet travels on.
struct ModMessage {
  std::string channel;
  std::vector<std::uint8_t> data;
  bool operator==(const ModMessage&) const = default;
};
// The type allows all four combinations of car and model, both set and both empty included, so a
// reader has to settle each case.
struct EnterCar {
  std::optional<std::uint32_t> car;
  std::optional<std::string> model;
  std::uint32_t value = 0;
  bool operator==(const EnterCar&) const = default;
};
// The pose may be absent, and poses_valid has a rotation index to judge only when it is present.
struct RequestCar {
  std::optional<NetPose> pose;
  bool operator==(const RequestCar&) const = default;
};
struct ParkCar {
  std::string model;
  std::uint32_t value = 0;
  NetPose pose;
  std::optional<PackedCarControlState> controls;
  bool operator==(const ParkCar&) const = default;
};
struct CarInput {
  std::uint32_t car = 0;
  PackedCarControlState controls{};
  bool operator==(const CarInput&) const = default;
};
// The float takes part in the defaulted comparison, so a hit whose amount is NaN is unequal even
// to its own copy; comparing encoded bytes avoids that.
struct Hit {
  std::uint32_t tick = 0;
  std::uint32_t target = 0;
  std::uint8_t kind = 0;  // the body part hit
  float amount = 0;
  Centimetres position{};
  // A component of 1.0 is stored as 32767 and -1.0 as -32767, which keeps both ends within 16
  // signed bits.
  Short3 direction{};  // unit direction times 32767
  bool operator==(const Hit&) const = default;
};
struct CarBump {
  std::uint32_t target = 0;
  Metres3 offset{};
  Metres3 impulse{};
  float speed = 0;
  bool operator==(const CarBump&) const = default;
};
// The optional keeps "no car" apart from car 0, so no id has to be reserved for it.
struct SitInCar {
  std::optional<std::uint32_t> car;
  bool operator==(const SitInCar&) const = default;
};
struct RunOver {
  std::uint32_t car = 0;
  float speed = 0;
  bool operator==(const RunOver&) const = default;
};
struct Ride {
  std::optional<std::uint32_t> target;
  bool operator==(const Ride&) const = default;
};
struct Interact {
  std::uint32_t target = 0;
  std::string action;
  bool operator==(const Interact&) const = default;
};
struct Entity {
  EntityCommand command;
  bool operator==(const Entity&) const = default;
};
// The request names no length. With read_blob_chunk, a 2,500-byte blob read 1,000 bytes at a time
// takes offsets 0, 1000 and 2000, the last giving 500 bytes; an offset of 2500 gives none.
struct FetchBlob {
  Sha256 hash{};
  std::uint64_t offset = 0;
  bool operator==(const FetchBlob&) const = default;
};
struct PickUp {
  std::uint32_t pickup = 0;
  bool operator==(const PickUp&) const = default;
};
// Units differ within the message: the position is in centimetres, the velocity is based on
// metres.
struct Throw {
  std::uint32_t value = 0;
  Centimetres position{};
  Metres3 velocity{};
  bool operator==(const Throw&) const = default;
};
}  // namespace client_msg

using ClientMessage =
    std::variant<client_msg::Hello, client_msg::Chat, client_msg::ModMessage, client_msg::EnterCar,
                 client_msg::RequestCar, client_msg::ParkCar, client_msg::CarInput, client_msg::Hit,
                 client_msg::CarBump, client_msg::SitInCar, client_msg::RunOver, client_msg::Ride,
                 client_msg::Interact, client_msg::Entity, client_msg::FetchBlob, client_msg::PickUp,
                 client_msg::Throw>;

// A new field needs an entry here as well as its member: the defaulted comparison picks it up
// unaided, this list does not.
BRENVIK_WIRE_RECORD(client_msg::Hello, &client_msg::Hello::name, &client_msg::Hello::mod_api,
                    &client_msg::Hello::mods, &client_msg::Hello::challenge);
BRENVIK_WIRE_RECORD(client_msg::Chat, &client_msg::Chat::text);
BRENVIK_WIRE_RECORD(client_msg::ModMessage, &client_msg::ModMessage::channel, &client_msg::ModMessage::data);
BRENVIK_WIRE_RECORD(client_msg::EnterCar, &client_msg::EnterCar::car, &client_msg::EnterCar::model,
                    &client_msg::EnterCar::value);
BRENVIK_WIRE_RECORD(client_msg::RequestCar, &client_msg::RequestCar::pose);
BRENVIK_WIRE_RECORD(client_msg::ParkCar, &client_msg::ParkCar::model, &client_msg::ParkCar::value,
                    &client_msg::ParkCar::pose, &client_msg::ParkCar::controls);
BRENVIK_WIRE_RECORD(client_msg::CarInput, &client_msg::CarInput::car, &client_msg::CarInput::controls);
// Tick and target share a type, so swapping their entries would still compile.
BRENVIK_WIRE_RECORD(client_msg::Hit, &client_msg::Hit::tick, &client_msg::Hit::target, &client_msg::Hit::kind,
                    &client_msg::Hit::amount, &client_msg::Hit::position, &client_msg::Hit::direction);
BRENVIK_WIRE_RECORD(client_msg::CarBump, &client_msg::CarBump::target, &client_msg::CarBump::offset,
                    &client_msg::CarBump::impulse, &client_msg::CarBump::speed);
BRENVIK_WIRE_RECORD(client_msg::SitInCar, &client_msg::SitInCar::car);
BRENVIK_WIRE_RECORD(client_msg::RunOver, &client_msg::RunOver::car, &client_msg::RunOver::speed);
BRENVIK_WIRE_RECORD(client_msg::Ride, &client_msg::Ride::target);
BRENVIK_WIRE_RECORD(client_msg::Interact, &client_msg::Interact::target, &client_msg::Interact::action);
BRENVIK_WIRE_RECORD(client_msg::Entity, &client_msg::Entity::command);
BRENVIK_WIRE_RECORD(client_msg::FetchBlob, &client_msg::FetchBlob::hash, &client_msg::FetchBlob::offset);
BRENVIK_WIRE_RECORD(client_msg::PickUp, &client_msg::PickUp::pickup);
BRENVIK_WIRE_RECORD(client_msg::Throw, &client_msg::Throw::value, &client_msg::Throw::position,
                    &client_msg::Throw::velocity);

Bytes encode_client_message(const ClientMessage& message);
// Failure comes back in the Result, so check it before reading the variant. Decoded texts and byte
// vectors own their storage and do not point into the packet.
core::Result<ClientMessage> decode_client_message(std::span<const std::uint8_t> packet);

// Whether every pose that the message carries has a rotation index of 0 to 3.
bool poses_valid(const ClientMessage& message);

// The coders of these types are instantiated once, in client_message.cpp.
BRENVIK_WIRE_CODED(ClientMessage);

}  // namespace brenvik::net::protocol
