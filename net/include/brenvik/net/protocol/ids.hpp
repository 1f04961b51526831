#pragma once
// Plain values of lower subsystems that travel on the wire. They are the protocol's own copies
// until the libraries that own them exist; the wire form is what is fixed here.

#include <array>
#include <cstdint>

namespace brenvik::net::protocol {

// The 32-bit number that names a weapon between server and client: 0 none, 1 to 11 the built-in
// weapons, a mod weapon by the hash of its name.
using WeaponWireId = std::uint32_t;

// The 19-byte packed form of a car's control state, carried and kept as opaque bytes.
using PackedCarControlState = std::array<std::uint8_t, 19>;

// A SHA-256 as 32 bytes: blob names, manifest digests.
using Sha256 = std::array<std::uint8_t, 32>;

}  // namespace brenvik::net::protocol
