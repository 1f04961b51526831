#pragma once
// Plain values of lower subsystems that travel on the wire. The weapon number is the combat
// registry's own; the packed car controls are the protocol's copy until the vehicle code exists.

#include <array>
#include <cstdint>

#include "brenvik/game/combat/weapon/weapon_def.hpp"

namespace brenvik::net::protocol {

// 0 none, 1 to 11 the built-in weapons, a mod weapon by the hash of its name.
using game::WeaponWireId;

// The 19-byte packed form of a car's control state, carried and kept as opaque bytes.
using PackedCarControlState = std::array<std::uint8_t, 19>;

// A SHA-256 as 32 bytes: blob names, manifest digests.
using Sha256 = std::array<std::uint8_t, 32>;

}  // namespace brenvik::net::protocol
