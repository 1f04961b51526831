#pragma once
// What the ahead-of-time engine makes of one prepared core module before the compiler sees it:
// the full types of its imports and exports, the binary that the translator gets (every import
// renamed to "i" "<kind><index>" and every export to "e<index>", so that the generated C names
// are fixed and free of the module's own names), and the glue that binds the generated code to
// the store: import trampolines, export thunks and the entry record the store reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"

namespace brenvik::server_mods::wasm::aot {

struct Limits {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;
};

// An import or export with its full type: the function type, the global's type and mutability, or
// the memory's or table's limits (and the table's element type).
struct ExternShape {
  std::string module;  // imports only
  std::string name;
  ExternKind kind = ExternKind::func;
  FuncType func;
  ValType value = ValType::i32;  // a global's type, a table's element type
  bool mutable_global = false;
  Limits limits;
};

struct ModuleShape {
  std::vector<ExternShape> imports;
  std::vector<ExternShape> exports;
};

struct Translation {
  ModuleShape shape;
  std::vector<std::uint8_t> renamed;  // what the translator reads
};

core::Result<Translation> translate_names(std::span<const std::uint8_t> prepared);

// The C source compiled with the translator's "module.c" and "module.h" beside it; its entry
// record holds `key`. With an empty key it is what the cache key hashes.
core::Result<std::string> glue_source(const ModuleShape& shape, std::string_view key);

// The translator's C refined for its explicit memory checks, with the same meaning:
// - every function that reads or writes a linear memory keeps the memory's record (base and size)
//   in a local, taken at entry and again after every statement that may call out, as only a call
//   can move or grow a memory: guest stores may alias the instance but never the local, so the
//   compiler keeps base and size in registers instead of reloading them after each store (a
//   function with a line of a shape the rewrite does not know is left as it is);
// - an access checks `address > size - width`, whose right side the compiler computes once;
// - loads lose the empty asm statement that forces them to happen, which only checks by signal
//   handler need.
std::string refine_translation(std::string_view module_c);

// The lines of a text, without their line ends (a text ending in one ends with an empty line).
std::vector<std::string_view> split_lines(std::string_view text);

// The function of the translated C starting at line `start` ends at the first line that is "}"
// alone; none when its braces do not balance there (or close before it), so that a brace misread
// never leaves the rest of a function unscanned. Each line is read once, however the braces fall.
std::optional<std::size_t> function_end(const std::vector<std::string_view>& lines, std::size_t start);

// The refined C as `parts` translation units at most, for a module whose compile is split over
// several compilers running side by side: the first is compiled with the glue (as "module.c"), each
// other is compiled alone after part_head(), and the objects link into one. A file of a shape the
// split does not know, or with fewer functions than parts, stays whole.
std::vector<std::string> split_translation(std::string_view module_c, std::size_t parts);

// What each part after the first starts with: the glue's own start, up to the translator's C.
std::string_view part_head();

// What the cache key hashes of that rewrite: its rules' version, the texts it puts in and the
// names it reads as no calls, so that a change of any of them rebuilds compiled code.
std::string_view refinement_rules();

// The shape as text and back (see aot_shape_text.cpp); a text that is not one fails.
std::string shape_text(const ModuleShape& shape);
core::Result<ModuleShape> parse_shape_text(std::string_view text);

// The layout of the glue's entry record and import link, as the host reads them.
inline constexpr std::uint32_t glue_abi = 2;
inline constexpr std::uint32_t max_call_depth = 500;   // guest frames per thread
inline constexpr std::uint32_t max_frame_bytes = 4096;  // per guest function, checked by the compiler

}  // namespace brenvik::server_mods::wasm::aot
