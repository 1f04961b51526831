#pragma once
// The ahead-of-time engine and the choice between it and the interpreter. Each core module, once
// prepared (validated and metered), is translated to C by wabt's wasm2c, compiled by the system C
// compiler into a shared object and loaded into the process. Compiled objects are kept in a
// private cache folder, keyed by the module and everything that shapes its code (the toolchain's
// versions, the runtime header, the glue and this engine's own version), so that a second start
// loads them without compiling. Objects unused for a while and the build folders of killed runs
// are removed at start. The code checks every memory access and counts guest frames (never
// wasm-rt's signal-handler mode); traps are recovered per thread, and one store runs at most one
// call at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/engine.hpp"

namespace brenvik::server_mods::wasm {

struct AotSettings {
  std::filesystem::path cache_dir;  // empty: default_code_cache_dir()
  std::filesystem::path compiler = "/usr/bin/cc";
  std::filesystem::path translator = "/usr/bin/wasm2c";
  std::filesystem::path runtime_header = "/usr/include/wasm-rt.h";
  // For all the tool runs of one store (one mod), and of the toolchain's checks at start.
  std::chrono::seconds time_limit{300};
  // A module larger than this (as prepared) is compiled with the cheaper flags, in parts of about
  // this size each, compiled side by side on the processors this program may use and linked into
  // one object: at full optimisation the compiler's time grows faster than the module (1 MiB of a
  // 13 MB module took 90 s on one processor, the whole module 36 minutes) and its largest
  // functions cannot be split.
  std::size_t large_module_bytes = std::size_t{1} << 20;
  // A compiled object that no start has loaded for this long is removed at the next start.
  std::chrono::hours keep_unused{24 * 30};
};

// The folder of compiled mod code: "brenvik-ostrave/mod-code" in the user's cache folder.
core::Result<std::filesystem::path> default_code_cache_dir();

// One core module as the engine got it: translated and compiled now, or loaded from the cache.
struct AotModuleRecord {
  std::size_t wasm_bytes = 0;
  bool compiled = false;   // false: loaded from the cache
  double seconds = 0;      // translation and compilation, or the cache load
};

class AotEngine {
 public:
  // Checks the toolchain (the compiler and the translator answer, the runtime header is there,
  // this program exports the runtime to compiled code) and the cache folder; fails with the
  // reason when the engine cannot run here.
  static core::Result<std::shared_ptr<AotEngine>> open(AotSettings settings);
  ~AotEngine();

  // A store whose modules run as compiled code; it keeps this engine alive.
  std::unique_ptr<EngineStore> make_store();

  const std::filesystem::path& cache_dir() const;
  // Every module loaded so far, in order.
  std::vector<AotModuleRecord> records() const;

  struct Impl;

 private:
  explicit AotEngine(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

enum class EngineKind : std::uint8_t { interpreter, aot };

std::string_view engine_kind_name(EngineKind kind);

struct EngineSettings {
  bool interpreter_only = false;  // run every mod in the interpreter, even where a compiler is
  AotSettings aot;
};

// The engine the runtime runs mods on: the compiled one where it can be set up, else the
// interpreter, with one info line saying why.
class Engine {
 public:
  static Engine select(const EngineSettings& settings);
  static Engine interpreter();
  static Engine compiled(std::shared_ptr<AotEngine> aot);

  EngineKind kind() const { return aot_ ? EngineKind::aot : EngineKind::interpreter; }
  std::unique_ptr<EngineStore> make_store() const;
  // The compiled engine, when this is it.
  const std::shared_ptr<AotEngine>& aot() const { return aot_; }

 private:
  std::shared_ptr<AotEngine> aot_;
};

}  // namespace brenvik::server_mods::wasm
