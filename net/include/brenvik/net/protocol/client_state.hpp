#pragma once
// The record that every client sends each tick on the unreliable channel: its player's state as
// it simulates it, and the player's visible status that the server forwards to the others.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "brenvik/core/error.hpp"
#include "brenvik/net/protocol/coded.hpp"
#include "brenvik/net/protocol/columns.hpp"
#include "brenvik/net/protocol/ids.hpp"
#include "brenvik/net/protocol/pose.hpp"

namespace brenvik::net::protocol {

struct StatusExtra {
  struct Plain {
    bool operator==(const Plain&) const = default;
  };
  struct Ref {
    std::uint32_t value = 0;
    bool operator==(const Ref&) const = default;
  };
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  bool flag = false;
  std::variant<Plain, Ref> target;
  bool operator==(const StatusExtra&) const = default;
};
BRENVIK_WIRE_RECORD(StatusExtra::Plain);
BRENVIK_WIRE_RECORD(StatusExtra::Ref, &StatusExtra::Ref::value);
BRENVIK_WIRE_RECORD(StatusExtra, &StatusExtra::first, &StatusExtra::second, &StatusExtra::flag, &StatusExtra::target);

struct PlayerStatus {
  std::uint8_t flags = 0;  // bit 6 armed, bit 5 a ride goes on, bit 1 passed to the shared world
  WeaponWireId weapon = 0;
  std::uint8_t shots = 0;  // raised by one per shot, modulo 256
  std::uint8_t status_byte_2 = 0;
  std::optional<Short3> status_triple;
  std::optional<std::uint32_t> status_ref;
  std::optional<StatusExtra> status_extra;
  bool operator==(const PlayerStatus&) const = default;
};
BRENVIK_WIRE_RECORD(PlayerStatus, &PlayerStatus::flags, &PlayerStatus::weapon, &PlayerStatus::shots,
                    &PlayerStatus::status_byte_2, &PlayerStatus::status_triple, &PlayerStatus::status_ref,
                    &PlayerStatus::status_extra);

struct Camera {
  Centimetres position{};
  Short3 direction{};  // unit direction times 32767
  bool operator==(const Camera&) const = default;
};
BRENVIK_WIRE_RECORD(Camera, &Camera::position, &Camera::direction);

struct ClientState {
  std::uint32_t sequence = 0;
  std::uint32_t clock = 0;  // (the tick shown + 3) × 100
  std::uint32_t ack = 0;
  std::uint32_t ack_bits = 0;
  NetPose pose;
  Short3 velocity{};  // centimetres per second
  bool driving = false;
  std::optional<Camera> camera;
  std::optional<Short3> look;
  bool flag_b = false;
  std::uint8_t status_byte_3 = 0;
  PlayerStatus status;
  std::optional<PackedCarControlState> controls;
  bool operator==(const ClientState&) const = default;
};
BRENVIK_WIRE_RECORD(ClientState, &ClientState::sequence, &ClientState::clock, &ClientState::ack,
                    &ClientState::ack_bits, &ClientState::pose, &ClientState::velocity, &ClientState::driving,
                    &ClientState::camera, &ClientState::look, &ClientState::flag_b, &ClientState::status_byte_3,
                    &ClientState::status, &ClientState::controls);

Bytes encode_client_state(const ClientState& state);
core::Result<ClientState> decode_client_state(std::span<const std::uint8_t> packet);

// The coders of these types are instantiated once, in client_state.cpp.
BRENVIK_WIRE_CODED(ClientState);
BRENVIK_WIRE_CODED(PlayerStatus);
BRENVIK_WIRE_CODED(StatusExtra);
BRENVIK_WIRE_CODED(Camera);

}  // namespace brenvik::net::protocol
