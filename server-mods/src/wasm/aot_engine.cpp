// The ahead-of-time engine's code cache: translate, compile, keep and load compiled modules.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <semaphore>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "brenvik/core/files.hpp"
#include "brenvik/core/log.hpp"
#include "brenvik/core/platform.hpp"
#include "wasm/aot_code.hpp"
#include "wasm/aot_toolchain.hpp"

namespace brenvik::server_mods::wasm {

using core::fail;
using core::Result;

namespace {

// Changes whenever the host's reading of compiled code changes (the glue, the rewrite of the
// translator's output and the compile flags are hashed themselves), so that no object of an
// older engine is ever loaded.
constexpr std::string_view engine_version = "brenvik-aot 4";

const core::log::Logger& logger() {
  static const core::log::Logger l("brenvik_server_mods");
  return l;
}

std::string first_lines(std::string_view text, std::size_t lines) {
  std::string out;
  for (std::size_t n = 0; n < lines && !text.empty(); ++n) {
    const std::size_t end = text.find('\n');
    if (!out.empty()) out += "; ";
    out += text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

// Runs a tool that must succeed; its output is the answer.
Result<std::string> ask(const aot::Deadline& deadline, const std::filesystem::path& log, std::vector<std::string> argv) {
  const aot::ToolRun run = BRENVIK_TRY(aot::run_tool(argv, log, deadline));
  if (run.exit_code != 0)
    return fail("{} exited with {}: {}", argv[0], run.exit_code, first_lines(run.output, 6));
  return run.output;
}

std::string hex(std::span<const unsigned char> bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The SHA-256 of the texts, each ended by a zero byte, then of the bytes, in hex: the cache's keys.
std::string texts_and_bytes_key(std::span<const std::string_view> texts, std::span<const std::uint8_t> bytes) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::string_view text : texts) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>("\0"), 1);
  }
  crypto_hash_sha256_update(&state, bytes.data(), bytes.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest);
}

}  // namespace

std::vector<std::string> aot::compile_flags(bool large) {
  // Jumps kept within 32-byte blocks: a small loop's speed otherwise depends on where the
  // functions before it happen to end (up to 1.5x on the same loop). A large module's code is
  // compiled at -Og: for 12 MB of the C of a 13 MB module one processor takes 18 s at -Og (16 s at
  // -O0, 35 to 50 s at -O1, 90 s at -O2), and a call's whole fuel budget runs 4 to 7x as long as
  // at -O2, where -O0's runs 17x (-O1's 1.4x, but its parts overrun the time limit).
  return {large ? "-Og" : "-O2",
          "-Wa,-mbranches-within-32B-boundaries",
          "-fPIC",
          "-shared",
          "-fvisibility=hidden",
          "-DWASM_RT_MEMCHECK_SIGNAL_HANDLER=0",
          "-DWASM_RT_USE_STACK_DEPTH_COUNT=1",
          fmt::format("-DWASM_RT_MAX_CALL_STACK_DEPTH={}", aot::max_call_depth),
          fmt::format("-Werror=frame-larger-than={}", aot::max_frame_bytes)};
}

std::string aot::code_key(std::string_view toolchain, std::string_view runtime_header, std::string_view glue,
                          std::string_view refinement, const std::vector<std::string>& flags,
                          std::span<const std::uint8_t> module) {
  std::vector<std::string_view> texts{engine_version, toolchain, runtime_header, glue, refinement};
  texts.insert(texts.end(), flags.begin(), flags.end());
  return texts_and_bytes_key(texts, module);
}

namespace {

// Objects whose init_module ran, over every engine of the process: dlopen gives one engine's
// object to another that loads the same file, and the type registry of wasm-rt is process-wide.
std::mutex& init_mutex() {
  static std::mutex m;
  return m;
}

// A file of the cache must be a regular file of this user that no one else may write.
Result<void> check_private_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail("{}: missing", path.string());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
    return fail("{}: not a private file of this user", path.string());
  return {};
}

// Loads a cached object and checks that it is this module's, of this engine's glue, and passes
// `fits` when given. The checks come before its module is set up, so that an object refused is
// closed again.
Result<const aot::ModuleEntry*> open_object(const std::filesystem::path& path, std::string_view key,
                                            const std::function<Result<void>(const aot::ModuleEntry&)>& fits = {}) {
  BRENVIK_CHECK(check_private_file(path));
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail("{}: {}", path.string(), ::dlerror());
  const auto* entry = static_cast<const aot::ModuleEntry*>(::dlsym(handle, "brenvik_module_entry"));
  if (!entry || entry->abi != aot::glue_abi || entry->key == nullptr || std::string_view(entry->key) != key) {
    ::dlclose(handle);
    return fail("{}: made for another module or engine", path.string());
  }
  if (fits) {
    if (Result<void> fit = fits(*entry); !fit) {
      ::dlclose(handle);
      return std::unexpected(std::move(fit).error());
    }
  }
  // Compiled objects stay loaded for the life of the process: their functions may sit in tables.
  std::lock_guard lock(init_mutex());
  static std::set<const aot::ModuleEntry*> initialised;
  if (initialised.insert(entry).second) entry->init_module();
  return entry;
}

// Since the entry was last written (or marked used); none when that cannot be read.
std::filesystem::file_time_type::duration age(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(entry.path(), ec);
  if (ec) return {};
  return std::filesystem::file_time_type::clock::now() - written;
}

// At start: the build folders of runs that were killed (none is older than the time limit of its
// own run while that run lives), and compiled objects that no start has used for a while (every
// load from the cache marks its object used).
void clean_cache(const AotSettings& settings) {
  std::error_code ec;
  std::vector<std::filesystem::path> gone;
  for (const auto& entry : std::filesystem::directory_iterator(settings.cache_dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool build = name.starts_with("build-") && entry.is_directory(ec) && !entry.is_symlink(ec);
    const bool object = name.ends_with(".so") || name.ends_with(".src");
    if ((build && age(entry) > settings.time_limit + std::chrono::minutes(1)) ||
        (object && age(entry) > settings.keep_unused))
      gone.push_back(entry.path());
  }
  for (const std::filesystem::path& path : gone) {
    std::filesystem::remove_all(path, ec);
    logger().debug("server mods: removed {} from the code cache", path.filename().string());
  }
}

}  // namespace

std::string aot::build_id_in_notes(std::span<const unsigned char> notes, std::size_t align) {
  // Each note's description, and the next note, start at the segment's alignment (8 for notes
  // such as the program properties', else 4) counted from the note's start.
  const std::size_t step = align == 8 ? 8 : 4;
  const auto up = [step](std::size_t n) { return (n + step - 1) & ~(step - 1); };
  for (std::size_t off = 0; off + sizeof(ElfW(Nhdr)) <= notes.size();) {
    ElfW(Nhdr) note;
    std::memcpy(&note, notes.data() + off, sizeof note);
    const std::size_t desc = up(sizeof note + note.n_namesz);
    if (desc > notes.size() - off || note.n_descsz > notes.size() - off - desc) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(notes.data() + off + sizeof note, "GNU", 4) == 0)
      return hex(notes.subspan(off + desc, note.n_descsz));
    off += up(desc + note.n_descsz);
  }
  return {};
}

std::string aot::program_build_id() {
  std::string id;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* out) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
          std::string found = aot::build_id_in_notes({at, ph.p_memsz}, ph.p_align);
          if (!found.empty()) {
            *static_cast<std::string*>(out) = std::move(found);
            return 1;
          }
        }
        return 1;  // the first object is the program itself
      },
      &id);
  return id;
}

namespace {

// Whether a note's shape is that of the object it names: as many imports and exports, each export
// a function exactly where the object has a call for one.
Result<void> check_shape(const std::filesystem::path& note, const aot::ModuleShape& shape,
                         const aot::ModuleEntry& entry) {
  if (shape.imports.size() != entry.import_count || shape.exports.size() != entry.export_count)
    return fail("{}: {} imports and {} exports, its object {} and {}", note.string(), shape.imports.size(),
                shape.exports.size(), entry.import_count, entry.export_count);
  for (std::size_t e = 0; e < shape.exports.size(); ++e)
    if ((shape.exports[e].kind == ExternKind::func) != (entry.calls[e] != nullptr))
      return fail("{}: export {} is not of its object's kind", note.string(), e);
  return {};
}

// What callers are told of a module with this shape.
ModuleInfo module_info(const aot::ModuleShape& shape) {
  ModuleInfo info;
  for (const aot::ExternShape& i : shape.imports) info.imports.push_back({i.module, i.name, i.kind, i.func});
  for (const aot::ExternShape& e : shape.exports) info.exports.push_back({e.name, e.kind});
  return info;
}

// A load from the cache: the object is in use, whatever its age.
void mark_used(const std::filesystem::path& object) { ::utimensat(AT_FDCWD, object.c_str(), nullptr, 0); }

}  // namespace

Result<std::filesystem::path> default_code_cache_dir() {
  return BRENVIK_TRY(core::cache_home()) / "brenvik-ostrave" / "mod-code";
}

std::string_view engine_kind_name(EngineKind kind) {
  return kind == EngineKind::aot ? "ahead-of-time" : "interpreter";
}

AotEngine::AotEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AotEngine::~AotEngine() = default;

Result<std::shared_ptr<AotEngine>> AotEngine::open(AotSettings settings) {
  if (settings.cache_dir.empty()) settings.cache_dir = BRENVIK_TRY(default_code_cache_dir());
  for (const auto* tool : {&settings.compiler, &settings.translator})
    if (::access(tool->c_str(), X_OK) != 0) return fail("no {} found", tool->string());
  if (::access(settings.runtime_header.c_str(), R_OK) != 0) return fail("no {} found", settings.runtime_header.string());
  if (::dlsym(RTLD_DEFAULT, "wasm_rt_register_func_type") == nullptr || ::dlsym(RTLD_DEFAULT, "brenvik_wasm_depth") == nullptr)
    return fail("this program does not export the runtime of compiled code");
  if (sodium_init() < 0) return fail("cannot set up hashing");
  BRENVIK_CHECK(aot::ensure_private_dir(settings.cache_dir));
  clean_cache(settings);

  auto impl = std::make_shared<Impl>();
  impl->runtime_header = BRENVIK_TRY(core::read_text_file(settings.runtime_header));
  impl->program_id = aot::program_build_id();
  {
    const aot::BuildDir dir = BRENVIK_TRY(aot::BuildDir::make(settings.cache_dir));
    const auto deadline = aot::Deadline::from_now(settings.time_limit);
    const std::string compiler = BRENVIK_TRY(ask(deadline, dir.path() / "log", {settings.compiler.string(), "--version"}));
    const std::string machine = BRENVIK_TRY(ask(deadline, dir.path() / "log", {settings.compiler.string(), "-dumpmachine"}));
    const std::string translator = BRENVIK_TRY(ask(deadline, dir.path() / "log", {settings.translator.string(), "--version"}));
    // The commands the compiler would run for our flags: a wrapper that adds its own flags (an
    // -O0 say) under the same version changes them, and so the key.
    std::vector<std::string> dry_run{settings.compiler.string(), "-###", "-pipe"};
    for (std::string& flag : aot::compile_flags()) dry_run.push_back(std::move(flag));
    for (const char* arg : {"-x", "c", "-c", "/dev/null", "-o", "/dev/null"}) dry_run.emplace_back(arg);
    const std::string commands = BRENVIK_TRY(ask(deadline, dir.path() / "log", std::move(dry_run)));
    impl->toolchain = compiler + "\n" + machine + "\n" + translator + "\n" + commands;
  }
  impl->settings = std::move(settings);
  return std::shared_ptr<AotEngine>(new AotEngine(std::move(impl)));
}

const std::filesystem::path& AotEngine::cache_dir() const { return impl_->settings.cache_dir; }

std::vector<AotModuleRecord> AotEngine::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::unique_ptr<EngineStore> AotEngine::make_store() { return make_aot_store(impl_); }

namespace {

// How many parts a module's C is compiled in: one, or one for about every `large_module_bytes`
// of a large module.
std::size_t part_count(const AotSettings& settings, std::size_t module_bytes) {
  constexpr std::size_t max_parts = 32;
  if (module_bytes <= settings.large_module_bytes) return 1;
  return std::min(max_parts, module_bytes / std::max<std::size_t>(settings.large_module_bytes, 1) + 1);
}

// The compilers running for split modules, across every store: at most one per processor, however
// many large modules the pool loads at once.
std::counting_semaphore<>& compiler_slots() {
  static std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, core::processor_count())));
  return slots;
}

// Runs the compiles side by side, as many at a time as this program has processors. The first
// failure stops the others (their process groups are killed, the rest never start); the first
// failure, in order, of those not stopped is the answer.
Result<void> compile_all(const std::vector<std::vector<std::string>>& compiles, const std::filesystem::path& dir,
                         const aot::Deadline& deadline) {
  std::vector<Result<std::string>> results(compiles.size(), fail("not run"));
  std::vector<char> stopped(compiles.size(), 1);
  std::atomic<bool> stop{false};
  aot::Deadline until = deadline;
  until.stop = &stop;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < compiles.size() && !stop; i = next++) {
      if (!compiler_slots().try_acquire_until(until.at)) {
        results[i] = fail("{} passed its time limit of {} s", compiles[i][0], until.limit.count());
      } else {
        if (!stop) results[i] = ask(until, dir / fmt::format("compile{}.log", i), compiles[i]);
        compiler_slots().release();
      }
      stopped[i] = !results[i] && stop;  // a failure after the stop may be the stop's own
      if (!results[i]) stop = true;
    }
  };
  const std::size_t helpers = std::max<std::size_t>(1, std::min<std::size_t>(compiles.size(), core::processor_count())) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  threads.clear();
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!results[i] && !stopped[i]) return std::unexpected(std::move(results[i]).error());
  return {};
}

// Translates and compiles one module into `object` (replaced whole, never half written).
Result<void> build_object(const AotSettings& settings, const aot::Deadline& deadline,
                          const aot::Translation& translation, std::size_t parts, std::string_view key,
                          const std::filesystem::path& object) {
  const aot::BuildDir dir = BRENVIK_TRY(aot::BuildDir::make(settings.cache_dir));
  const std::filesystem::path wasm = dir.path() / "module.wasm";
  BRENVIK_CHECK(core::write_file_atomic(wasm, translation.renamed, std::nullopt, 0600));
  BRENVIK_CHECK(core::write_file_atomic(dir.path() / "glue.c", BRENVIK_TRY(aot::glue_source(translation.shape, key)),
                                        std::nullopt, 0600));
  BRENVIK_CHECK(ask(deadline, dir.path() / "translate.log",
                    {settings.translator.string(), "--no-debug-names", "-n", "m", "-o",
                     (dir.path() / "module.c").string(), wasm.string()}));
  std::vector<std::string> sources;
  {
    const std::string translated = BRENVIK_TRY(core::read_text_file(dir.path() / "module.c"));
    sources = aot::split_translation(aot::refine_translation(translated), parts);
  }
  BRENVIK_CHECK(core::write_file_atomic(dir.path() / "module.c", sources[0], std::nullopt, 0600));
  // The runtime header that the key hashed, ahead of the compiler's own folders.
  std::vector<std::string> command = {settings.compiler.string(), "-I" + settings.runtime_header.parent_path().string()};
  for (std::string& flag : aot::compile_flags(parts > 1)) command.push_back(std::move(flag));
  const std::filesystem::path built = dir.path() / "module.so";
  if (sources.size() == 1) {
    for (std::string arg : {std::string("-o"), built.string(), (dir.path() / "glue.c").string(), std::string("-lm")})
      command.push_back(std::move(arg));
    BRENVIK_CHECK(ask(deadline, dir.path() / "compile.log", command));
  } else {
    // Each part to an object of its own, the glue with the first part, then one link.
    std::vector<std::vector<std::string>> compiles;
    std::vector<std::string> link = command;
    link.insert(link.end(), {"-o", built.string()});
    for (std::size_t p = 0; p < sources.size(); ++p) {
      const std::filesystem::path source = dir.path() / (p == 0 ? std::string("glue.c") : fmt::format("part{}.c", p));
      if (p > 0) {
        BRENVIK_CHECK(core::write_file_atomic(source, std::string(aot::part_head()) + sources[p], std::nullopt, 0600));
        sources[p].clear();
        sources[p].shrink_to_fit();
      }
      const std::string part_object = dir.path() / fmt::format("part{}.o", p);
      compiles.push_back(command);
      compiles.back().insert(compiles.back().end(), {"-c", "-o", part_object, source.string()});
      link.push_back(part_object);
    }
    link.push_back("-lm");
    BRENVIK_CHECK(compile_all(compiles, dir.path(), deadline));
    BRENVIK_CHECK(ask(deadline, dir.path() / "compile.log", link));
  }
  if (::chmod(built.c_str(), 0600) != 0 || std::rename(built.c_str(), object.c_str()) != 0)
    return fail("cannot keep {}", object.string());
  return {};
}

}  // namespace

Result<std::shared_ptr<const aot::Code>> AotEngine::Impl::load(std::span<const std::uint8_t> prepared,
                                                                const aot::Deadline& deadline) {
  const auto start = std::chrono::steady_clock::now();
  aot::Translation translation = BRENVIK_TRY(aot::translate_names(prepared));
  // The key hashes the glue as generated for this module (all of it but the key itself), so that
  // any change of the generator rebuilds.
  auto glue = aot::glue_source(translation.shape, "");
  if (!glue) return std::unexpected(std::move(glue).error().context("compiling core module"));
  const std::size_t parts = part_count(settings, prepared.size());
  const std::string key = aot::code_key(toolchain, runtime_header, *glue, aot::refinement_rules(),
                                        aot::compile_flags(parts > 1),
                                        translation.renamed);
  auto record = [&](bool compiled) {
    records.push_back({prepared.size(), compiled,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
  };
  {
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(key); it != loaded.end()) {
      record(false);
      return it->second;
    }
  }
  const std::filesystem::path object = settings.cache_dir / (key + ".so");
  bool compiled = false;
  Result<const aot::ModuleEntry*> entry = fail("not built");
  if (::access(object.c_str(), F_OK) == 0) {
    entry = open_object(object, key);
    if (entry) mark_used(object);
    else logger().info("server mods: rebuilding compiled code {}: {}", object.string(), entry.error().message());
  }
  if (!entry) {
    auto built = build_object(settings, deadline, translation, parts, key, object);
    if (!built) return std::unexpected(std::move(built).error().context("compiling core module"));
    compiled = true;
    entry = open_object(object, key);
    if (!entry) return std::unexpected(std::move(entry).error().context("loading compiled core module"));
  }
  auto code = std::make_shared<aot::Code>();
  code->key = key;
  code->entry = *entry;
  code->shape = std::move(translation.shape);
  code->info = module_info(code->shape);
  std::lock_guard lock(mutex);
  record(compiled);
  return loaded.emplace(key, std::move(code)).first->second;
}

std::string AotEngine::Impl::source_key(std::span<const std::uint8_t> source, std::string_view options_key) const {
  const std::string large = fmt::format("{}", settings.large_module_bytes);
  const std::string_view texts[] = {"brenvik-aot source 1", program_id, toolchain, runtime_header, large, options_key};
  return texts_and_bytes_key(texts, source);
}

void AotEngine::Impl::remember(const aot::Code& code, std::span<const std::uint8_t> source, std::string_view options_key) {
  if (program_id.empty()) return;
  const std::filesystem::path note = settings.cache_dir / (source_key(source, options_key) + ".src");
  // Written in a build folder of its own and moved into place, as objects are: the stores of two
  // mods with the same module may write its note at once.
  auto written = [&]() -> Result<void> {
    const aot::BuildDir dir = BRENVIK_TRY(aot::BuildDir::make(settings.cache_dir));
    BRENVIK_CHECK(core::write_file_atomic(dir.path() / "note", code.key + "\n" + aot::shape_text(code.shape),
                                          std::nullopt, 0600));
    if (std::rename((dir.path() / "note").c_str(), note.c_str()) != 0) return fail("cannot move it into place");
    return {};
  }();
  if (!written) logger().info("server mods: cannot keep {}: {}", note.string(), written.error().message());
}

std::shared_ptr<const aot::Code> AotEngine::Impl::load_known(std::span<const std::uint8_t> source,
                                                             std::string_view options_key) {
  if (program_id.empty()) return nullptr;
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path note = settings.cache_dir / (source_key(source, options_key) + ".src");
  if (::access(note.c_str(), F_OK) != 0) return nullptr;
  auto code = [&]() -> Result<std::shared_ptr<const aot::Code>> {
    BRENVIK_CHECK(check_private_file(note));
    const std::string text = BRENVIK_TRY(core::read_text_file(note));
    const std::size_t line = text.find('\n');
    if (line == std::string::npos) return fail("{}: no key", note.string());
    const std::string key = text.substr(0, line);
    {
      std::lock_guard lock(mutex);
      if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    }
    if (key.size() != 2 * crypto_hash_sha256_BYTES || key.find_first_not_of("0123456789abcdef") != std::string::npos)
      return fail("{}: not a key", note.string());
    auto made = std::make_shared<aot::Code>();
    made->shape = BRENVIK_TRY(aot::parse_shape_text(std::string_view(text).substr(line + 1)));
    const std::filesystem::path object = settings.cache_dir / (key + ".so");
    made->entry = BRENVIK_TRY(open_object(
        object, key, [&](const aot::ModuleEntry& entry) { return check_shape(note, made->shape, entry); }));
    mark_used(object);
    made->key = key;
    made->info = module_info(made->shape);
    std::lock_guard lock(mutex);
    return loaded.emplace(key, std::move(made)).first->second;
  }();
  if (!code) {
    logger().info("server mods: not using {}: {}", note.string(), code.error().message());
    return nullptr;
  }
  mark_used(note);
  std::lock_guard lock(mutex);
  records.push_back({source.size(), false, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
  return *code;
}

Engine Engine::interpreter() { return Engine(); }

Engine Engine::compiled(std::shared_ptr<AotEngine> aot) {
  Engine e;
  e.aot_ = std::move(aot);
  return e;
}

Engine Engine::select(const EngineSettings& settings) {
  if (settings.interpreter_only) {
    logger().info("server mods run in the interpreter: the settings ask for it");
    return interpreter();
  }
  auto aot = AotEngine::open(settings.aot);
  if (!aot) {
    logger().info("server mods run in the interpreter: {}", aot.error().full());
    return interpreter();
  }
  return compiled(std::move(*aot));
}

std::unique_ptr<EngineStore> Engine::make_store() const {
  return aot_ ? aot_->make_store() : make_interpreter_store();
}

}  // namespace brenvik::server_mods::wasm
