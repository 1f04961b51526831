#pragma once
// Prepares a core module before any engine loads it, so that every engine meters and limits alike:
// - fuel: the module imports the store's counter ("brenvik" "fuel", a mutable i64) and charges it
//   at every function entry and loop header with the instructions up to the next loop; when the
//   counter drops below zero the module traps; each bulk memory or table instruction (fill, copy,
//   init) first charges one unit per byte or element it would move, so that one instruction costs
//   the host no more than its fuel paid for; within a function the count is kept in a local,
//   written back to the counter before every call and every way out;
// - memory: every linear memory's maximum is clamped to the store's limit, so a grow past it
//   returns -1 to the guest; a memory whose minimum passes the limit is refused.

#include <cstdint>
#include <span>
#include <vector>

#include "brenvik/core/error.hpp"

namespace brenvik::server_mods::wasm {

inline constexpr std::string_view fuel_import_module = "brenvik";
inline constexpr std::string_view fuel_import_name = "fuel";

struct PrepareOptions {
  bool metering = true;
  std::uint32_t max_memory_pages = 1024;
};

// Validates the module and returns the prepared binary.
core::Result<std::vector<std::uint8_t>> prepare_core_module(std::span<const std::uint8_t> wasm,
                                                            const PrepareOptions& options);

}  // namespace brenvik::server_mods::wasm
