#pragma once
// The UTF-8 check of strings lifted from a guest: the same answer as core::is_valid_utf8, taken a
// word at a time through runs of ASCII, so that a mod's long texts cost the host little per byte.

#include <cstdint>
#include <span>

namespace brenvik::server_mods::wasm {

bool is_valid_utf8_fast(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::server_mods::wasm
