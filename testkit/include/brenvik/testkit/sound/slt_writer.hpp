#pragma once
// SLT sound banks for tests and the sample disc: VAG sounds (a 48-byte big-endian header and
// silent sample data) behind little-endian chunk lengths.

#include <cstdint>
#include <span>
#include <string>

#include "brenvik/testkit/bytes.hpp"

namespace brenvik::testkit {

struct VagSpec {
  std::string name = "line";     // the 16-byte name field, cut or zero-padded
  std::uint32_t version = 0x20;
  std::uint32_t sample_rate = 22050;
  std::uint32_t data_size = 32;  // written in the header
  std::size_t data_bytes = 32;   // written after it, zeros
  bool magic = true;             // "VAGp", else four zero bytes
};

Bytes vag_sound(const VagSpec& spec);

// The magic, then each chunk with its length in front; `end_marker` adds a length of 0.
Bytes slt_bank(std::span<const Bytes> chunks, bool end_marker = true);

// A bank of `count` plausible sounds named "line0", "line1", ...
Bytes slt_bank_of(std::size_t count);

}  // namespace brenvik::testkit
