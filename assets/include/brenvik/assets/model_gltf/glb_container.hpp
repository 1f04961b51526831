#pragma once
// The binary glTF container: a 12-byte header, the JSON chunk padded with spaces, then the BIN chunk.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brenvik::assets {

// `bin` is written as it is (the caller keeps its length a multiple of 4); an empty `bin` writes no
// binary chunk.
std::vector<std::uint8_t> glb_container(std::string json, std::span<const std::uint8_t> bin);

}  // namespace brenvik::assets
