#pragma once
// The limits every mod's store runs under.

#include <cstdint>

namespace brenvik::server_mods::wasm {

// Fuel for a mod's initialisation and again for every export call.
inline constexpr std::int64_t fuel_per_call = 50'000'000;
inline constexpr std::uint64_t wasm_page_size = 65'536;
// Each linear memory: at most 64 MiB; a grow past it returns -1 to the guest.
inline constexpr std::uint64_t max_memory_bytes = 67'108'864;
inline constexpr std::uint32_t max_memory_pages = max_memory_bytes / wasm_page_size;
// Core instances, tables and memories in one store.
inline constexpr std::uint32_t max_instances = 16;
inline constexpr std::uint32_t max_tables = 10'000;
inline constexpr std::uint32_t max_memories = 10'000;

}  // namespace brenvik::server_mods::wasm
