#pragma once
// The compiled code of one core module as the ahead-of-time engine hands it to its stores, and the
// engine's shared state: the toolchain, the cache folder and the objects loaded so far.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "wasm/aot_module.hpp"
#include "wasm/aot_runtime.h"
#include "wasm/aot_toolchain.hpp"

namespace brenvik::server_mods::wasm::aot {

// The glue's entry record and import link (see glue_head in aot_module.cpp), field for field.
struct ModuleEntry {
  std::uint32_t abi;
  const char* key;
  std::uint32_t instance_size;
  void (*init_module)();
  brenvik_wasm_thunk instantiate;
  void (*free_instance)(void* instance);
  void* (*export_address)(void* instance, std::uint32_t index);
  const brenvik_wasm_thunk* calls;
  std::uint32_t export_count;
  std::uint32_t import_count;
};

struct Slot {
  void* ptr = nullptr;
  void* instance = nullptr;
  std::uint32_t host = 0;
};

using CallHost = int (*)(void* host, std::uint32_t func, const std::uint64_t* args, std::uint64_t* results);

struct Link {
  Link* self = nullptr;  // this link: see the glue's LINK
  void* host = nullptr;
  CallHost call_host = nullptr;
  Slot* slots = nullptr;
};

// The flags a module's code is compiled with: full optimisation, or the cheaper level of large
// modules.
std::vector<std::string> compile_flags(bool large = false);

// The cache key of a module's compiled code: a hash of everything that shapes it (this engine's
// version, the toolchain's versions, the runtime header's text, the module's generated glue
// without its key, the rules of the rewrite of the translator's C, the compile flags used and the
// module as the translator gets it).
std::string code_key(std::string_view toolchain, std::string_view runtime_header, std::string_view glue,
                     std::string_view refinement, const std::vector<std::string>& flags,
                     std::span<const std::uint8_t> module);

// The build id the linker wrote into this program, as hex; empty when it has none.
std::string program_build_id();

// The build id among the notes of one note segment of the given alignment, as hex; empty when
// none is there. A note running past the end ends the walk.
std::string build_id_in_notes(std::span<const unsigned char> notes, std::size_t align);

struct Code {
  std::string key;  // of the object
  ModuleShape shape;
  ModuleInfo info;
  const ModuleEntry* entry = nullptr;
};

}  // namespace brenvik::server_mods::wasm::aot

namespace brenvik::server_mods::wasm {

struct AotEngine::Impl {
  AotSettings settings;
  std::string toolchain;       // the compiler's and the translator's versions, part of every key
  std::string runtime_header;  // the text of the runtime header, part of every key
  std::string program_id;      // this program's build id: notes of modules' sources are its own

  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<const aot::Code>> loaded;  // by key
  std::vector<AotModuleRecord> records;

  // The module's compiled code: already loaded, from the cache, or compiled now with every tool
  // run ended by the deadline of the store's mod.
  core::Result<std::shared_ptr<const aot::Code>> load(std::span<const std::uint8_t> prepared,
                                                     const aot::Deadline& deadline);

  // The code of a module by its bytes before preparation, through the note that remember left of
  // it in the cache folder (its object's key and its shape): what neither its preparation nor its
  // translation needs to run again for. Null without a usable note. The note's name hashes this
  // program's build id (whose code prepares, translates and glues modules), the toolchain, the
  // runtime header, the size bound of large modules, the preparation's options and the bytes.
  std::shared_ptr<const aot::Code> load_known(std::span<const std::uint8_t> source, std::string_view options_key);
  void remember(const aot::Code& code, std::span<const std::uint8_t> source, std::string_view options_key);
  std::string source_key(std::span<const std::uint8_t> source, std::string_view options_key) const;
};

std::unique_ptr<EngineStore> make_aot_store(std::shared_ptr<AotEngine::Impl> engine);

}  // namespace brenvik::server_mods::wasm
