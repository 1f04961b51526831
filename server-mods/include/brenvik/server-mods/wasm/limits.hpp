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
// Core modules one component may define: each may be compiled, so a component of many tiny
// modules may not turn a few kilobytes into minutes of compiling.
inline constexpr std::uint32_t max_core_modules = 16;
inline constexpr std::uint32_t max_tables = 10'000;
inline constexpr std::uint32_t max_memories = 10'000;
// Each table: at most 10,000 elements (the figure common runtimes hold a table to); a module whose
// minimum passes it is refused and a table.grow past it returns -1 to the guest. The host keeps a
// reference per element, so an unbounded table.grow would be gigabytes of host memory.
inline constexpr std::uint32_t max_table_elements = 10'000;
// Tables one core module may have: its share of the store's tables over the most instances a
// store may make, so no store passes max_tables.
inline constexpr std::uint32_t max_tables_per_module = max_tables / max_instances;
// String bytes (code units as they lie in guest memory) one call may lift: each string is copied
// into host memory, so many list elements naming the same region may not cost more than a mod's
// whole memory.
inline constexpr std::uint64_t max_lifted_string_bytes = max_memory_bytes;
// What the host's copying costs a call, charged before it copies: per byte of every string it
// lifts from or lowers into the guest, and per list element (a mod's 4 MiB of storage still fits
// one call's fuel).
inline constexpr std::uint64_t fuel_per_string_byte = 8;
inline constexpr std::uint64_t fuel_per_list_element = 128;
// What the host's work for one import call costs besides its copies (entering the host, lifting
// and lowering the arguments, the body): about as long as the compiled engine runs that much plain
// code, so that a call spending its fuel on imports takes no longer than one spending it on its
// own code. A resource drop is an import call too.
inline constexpr std::uint64_t fuel_per_host_call = 8192;

}  // namespace brenvik::server_mods::wasm
