#pragma once
// A decoded component binary: its definitions in file order (the order in which instantiation
// replays them) and the types they use. Only what a component made by the common producers
// holds is accepted: core modules, core instances, aliases, types, canonical lift, lower and
// resource builtins, imports, exports and instances of exports. Nested components, async
// functions, values and start functions are refused at load.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/types.hpp"

namespace brenvik::server_mods::wasm {

enum class CoreSort : std::uint8_t { func, table, memory, global, type, module, instance };
std::string_view core_sort_name(CoreSort sort);

struct CoreSortIndex {
  CoreSort sort = CoreSort::func;
  std::uint32_t index = 0;
};

// A component-level sort: the core sorts are reached through `core`.
struct SortIndex {
  bool is_core = false;
  CoreSort core = CoreSort::func;
  ExternSort sort = ExternSort::func;
  std::uint32_t index = 0;
};

enum class StringEncoding : std::uint8_t { utf8, utf16, latin1_utf16 };

struct CanonOptions {
  StringEncoding encoding = StringEncoding::utf8;
  std::optional<std::uint32_t> memory;       // core memory index
  std::optional<std::uint32_t> realloc;      // core func index
  std::optional<std::uint32_t> post_return;  // core func index
};

struct CoreModuleDef { std::size_t offset = 0, size = 0; };  // within Component::bytes
struct CoreInstantiate {
  std::uint32_t module = 0;
  std::vector<std::pair<std::string, std::uint32_t>> args;  // import module name -> core instance
};
struct CoreInlineInstance { std::vector<std::pair<std::string, CoreSortIndex>> exports; };
struct AliasCoreExport {
  CoreSort sort = CoreSort::func;
  std::uint32_t instance = 0;
  std::string name;
};
struct AliasInstanceExport {
  ExternSort sort = ExternSort::func;
  std::uint32_t instance = 0;
  std::string name;
};
struct CanonLift {
  std::uint32_t core_func = 0;
  CanonOptions options;
  std::uint32_t type = 0;  // arena id of the ComponentFuncType
};
struct CanonLower {
  std::uint32_t func = 0;
  CanonOptions options;
};
struct ResourceDrop { std::uint32_t type = 0; };  // arena id of the resource
struct Import {
  std::string name;
  ExternDesc desc;
};
struct InlineInstance { std::vector<std::pair<std::string, SortIndex>> exports; };
struct Export {
  std::string name;
  SortIndex item;
};
// Type definitions and type aliases change nothing at run time.
struct TypeOnly {};

using Definition = std::variant<CoreModuleDef, CoreInstantiate, CoreInlineInstance, AliasCoreExport,
                                AliasInstanceExport, CanonLift, CanonLower, ResourceDrop, Import, InlineInstance,
                                Export, TypeOnly>;

struct Component {
  std::vector<std::uint8_t> bytes;
  std::vector<Definition> definitions;
  Types types;
  std::vector<Import> imports;  // also among the definitions
  std::vector<Export> exports;  // also among the definitions, with their types below
  std::vector<ExternDesc> export_types;
  // Counts of the index spaces, as the definitions fill them.
  std::uint32_t core_modules = 0, core_instances = 0, core_funcs = 0, core_tables = 0, core_memories = 0,
                core_globals = 0, funcs = 0, instances = 0;
};

// Decodes and validates a component binary. A core module, or anything that is no component,
// is refused with a message that says so.
core::Result<Component> read_component(std::span<const std::uint8_t> bytes);

}  // namespace brenvik::server_mods::wasm
