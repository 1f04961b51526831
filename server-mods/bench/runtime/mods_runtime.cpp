// bench-mods-runtime: the cost of calls into a mod in the interpreter and as compiled code, with
// fuel metering on and off, beside the same C code compiled natively; the compute kernels timed
// best of 9 rounds, every configuration once a round; the wall time of a call that spends its
// whole fuel on each engine beside the 33 ms tick, and in code compiled as a large module is
// (goal: within 2x of the code compiled whole); the lift of a long text; and the time the
// compiled engine takes to translate and compile each core module. Prints one line per figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/core/platform.hpp"
#include "brenvik/server-mods/wasm/aot.hpp"
#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "kernel.h"

using namespace brenvik::server_mods::wasm;
using brenvik::core::Result;

namespace {

constexpr std::string_view usage =
    "usage: bench-mods-runtime [--help] [--profile KERNEL on|off]\n"
    "Times an empty export call, a host import call with a string argument and a list result, and a\n"
    "compute-bound export in the interpreter and as compiled code with fuel metering on and off,\n"
    "five compute kernels natively, in the interpreter with and without fuel and compiled with\n"
    "fuel (best of 9 interleaved rounds), a call that spends its whole fuel on each engine and compiled\n"
    "as a large module (in parts, at the cheaper level), the lift of a 60 MiB text, and the compile time of each core module.\n"
    "--profile runs one kernel's export (sum, int-loop, float-step, crc, sort) in the interpreter\n"
    "with fuel on or off, and nothing else, for a profiler.\n";

Linker bench_linker() {
  Linker linker;
  const TypeRef list_u32 = linker.types().add_value(ListType{TypeRef::of(Prim::u32)});
  linker.define_instance("brenvik:bench/host@0.1.0");
  ComponentFuncType lookup{{{"key", TypeRef::of(Prim::string)}}, list_u32, false};
  linker.define_function("brenvik:bench/host@0.1.0", "lookup", lookup,
                         [](std::span<const ComponentValue> args) -> Result<std::optional<ComponentValue>> {
                           ComponentValue list;
                           for (std::uint32_t i = 0; i < 4; ++i) list.items.push_back(ComponentValue::scalar(i + args[0].text.size()));
                           return list;
                         });
  ComponentFuncType take{{{"text", TypeRef::of(Prim::string)}}, TypeRef::of(Prim::u32), false};
  linker.define_function("brenvik:bench/host@0.1.0", "take", take,
                         [](std::span<const ComponentValue> args) -> Result<std::optional<ComponentValue>> {
                           return ComponentValue::scalar(args[0].text.size());
                         });
  return linker;
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double compute[2] = {0, 0};  // fuel on, fuel off
};

// Times the three exports with fuel metering on and off in stores of one engine.
Result<Figures> time_engine(const Engine& engine, const std::shared_ptr<const Component>& component, const Linker& linker) {
  constexpr int empty_calls = 20000, host_calls = 20000, passes = 200;
  const char* name = engine.kind() == EngineKind::aot ? "compiled   " : "interpreter";
  Figures figures;
  for (bool metering : {true, false}) {
    auto store = engine.make_store();
    store->set_fuel(fuel_per_call);
    auto instance = BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store), {metering}));
    const char* fuel = metering ? "fuel on " : "fuel off";
    double t = seconds([&] {
      for (int i = 0; i < empty_calls; ++i) {
        instance->store().set_fuel(fuel_per_call);
        (void)instance->call("empty", {});
      }
    });
    std::printf("%s, %s: empty export call          %9.3f us\n", name, fuel, t / empty_calls * 1e6);
    // The host calls' own charges are more than one call's budget: the time of the calls is measured.
    instance->store().set_fuel(fuel_per_call * 10);
    const std::vector<ComponentValue> times = {ComponentValue::scalar(host_calls)};
    Result<std::optional<ComponentValue>> r;
    t = seconds([&] { r = instance->call("call-host", times); });
    BRENVIK_CHECK(r);
    std::printf("%s, %s: host import call (string in, list out) %9.3f us\n", name, fuel, t / host_calls * 1e6);
    instance->store().set_fuel(fuel_per_call * 4);
    const std::vector<ComponentValue> p = {ComponentValue::scalar(passes)};
    // The compiled engine's figure is the best of a few runs, as the native one is.
    const int runs = engine.kind() == EngineKind::aot ? 20 : 1;
    t = 1e9;
    for (int run = 0; run < runs; ++run) {
      instance->store().set_fuel(fuel_per_call * 4);
      t = std::min(t, seconds([&] { r = instance->call("sum", p); }));
      BRENVIK_CHECK(r);
    }
    figures.compute[metering ? 0 : 1] = t;
    std::printf("%s, %s: compute export (%d passes over 4096 values) %9.3f ms (sum %u)\n", name, fuel, passes,
                t * 1e3, (*r)->as_u32());
  }
  return figures;
}

// A scratch folder of one figure's, removed with what it holds when the figure is taken.
struct RemovedAtEnd {
  std::filesystem::path dir;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The compiled engine with a fresh cache in a private temporary folder, so that the compile times
// are measured every run; then a second start on that cache.
Result<void> compiled_figures(const std::shared_ptr<const Component>& component, const Linker& linker, double native,
                              double scalar, double interpreted_on) {
  AotSettings settings;
  settings.cache_dir = BRENVIK_TRY(brenvik::core::user_temp_dir()) / ("bench-mod-code-" + std::to_string(::getpid()));
  const RemovedAtEnd remove{settings.cache_dir};
  auto aot = AotEngine::open(settings);
  if (!aot) {
    std::printf("compiled: not available here: %s\n", aot.error().full().c_str());
    return {};
  }
  const Figures f = BRENVIK_TRY(time_engine(Engine::compiled(*aot), component, linker));
  for (const AotModuleRecord& m : (*aot)->records())
    if (m.compiled) std::printf("compiled: core module of %zu bytes translated and compiled in %.3f s\n", m.wasm_bytes, m.seconds);
  auto again = BRENVIK_TRY(AotEngine::open(settings));
  auto store = again->make_store();
  store->set_fuel(fuel_per_call);
  (void)BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store)));
  for (const AotModuleRecord& m : again->records())
    std::printf("compiled, second start: core module of %zu bytes %s in %.3f s\n", m.wasm_bytes,
                m.compiled ? "compiled again" : "loaded from the cache", m.seconds);
  // No cost of metering is derived from these two: they run different code. A metered loop whose
  // fuel is paid ahead runs a copy without bounds checks; an unmetered loop keeps every check.
  std::printf("ratio compiled/native: fuel on %.2fx, fuel off %.2fx (not a cost of metering: metered loops paid ahead "
              "run without bounds checks, unmetered loops keep them); interpreter/compiled (fuel on) %.0fx\n",
              f.compute[0] / native, f.compute[1] / native, interpreted_on / f.compute[0]);
  std::printf("ratio compiled/native not vectorised: fuel on %.2fx, fuel off %.2fx\n", f.compute[0] / scalar,
              f.compute[1] / scalar);
  return {};
}

struct Kernel {
  const char* name;
  const char* export_name;
  unsigned (*native)(unsigned);
  unsigned (*scalar)(unsigned);
  unsigned passes;
};

constexpr Kernel kernels[] = {
    {"array sum (the first kernel)", "sum", kernel_sum, kernel_sum_scalar, 200},
    {"integer array loop", "int-loop", kernel_int_loop, kernel_int_loop_scalar, 50},
    {"float vector step", "float-step", kernel_float_step, kernel_float_step_scalar, 50},
    {"table CRC", "crc", kernel_crc, kernel_crc_scalar, 25},
    {"insertion sort", "sort", kernel_sort, kernel_sort_scalar, 3},
};

// The kernels: natively (vectorised and not), in the interpreter with and without fuel, and
// compiled with and without fuel; each configuration runs once a round, the best of 9 rounds kept.
Result<void> kernel_figures(const std::shared_ptr<const Component>& component, const Linker& linker,
                            const Engine* compiled) {
  constexpr int rounds = 9;
  struct Config {
    const char* name;
    const Engine* engine;  // null: native
    bool metering;         // natively: the build without vectorisation
    std::unique_ptr<ComponentInstance> instance;
  };
  const Engine interpreter = Engine::interpreter();
  std::vector<Config> configs;
  configs.push_back({"native", nullptr, false, nullptr});
  configs.push_back({"native, not vectorised", nullptr, true, nullptr});
  configs.push_back({"interpreter, fuel on", &interpreter, true, nullptr});
  configs.push_back({"interpreter, fuel off", &interpreter, false, nullptr});
  if (compiled) {
    configs.push_back({"compiled, fuel on", compiled, true, nullptr});
    configs.push_back({"compiled, fuel off", compiled, false, nullptr});
  }
  for (Config& c : configs) {
    if (!c.engine) continue;
    auto store = c.engine->make_store();
    store->set_fuel(fuel_per_call);
    c.instance = BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store), {c.metering}));
  }
  volatile unsigned sink = 0;
  for (const Kernel& k : kernels) {
    std::vector<double> best(configs.size(), 1e9);
    std::vector<unsigned> answers(configs.size(), 0);
    const std::vector<ComponentValue> passes = {ComponentValue::scalar(k.passes)};
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < configs.size(); ++i) {
        Config& c = configs[i];
        double t = 0;
        if (!c.engine) {
          auto f = c.metering ? k.scalar : k.native;
          t = seconds([&] { answers[i] = f(k.passes); });
          sink = sink + answers[i];
        } else {
          c.instance->store().set_fuel(fuel_per_call * 100);  // the kernels' work, not the budget, is timed
          Result<std::optional<ComponentValue>> r;
          t = seconds([&] { r = c.instance->call(k.export_name, passes); });
          BRENVIK_CHECK(r);
          answers[i] = (*r)->as_u32();
        }
        best[i] = std::min(best[i], t);
      }
    }
    for (std::size_t i = 1; i < answers.size(); ++i)
      if (answers[i] != answers[0]) return brenvik::core::fail("{}: {} gives {}, natively {}", k.name, configs[i].name, answers[i], answers[0]);
    std::printf("kernel %s (%u passes):\n", k.name, k.passes);
    for (std::size_t i = 0; i < configs.size(); ++i)
      std::printf("  %-24s %10.3f ms  %7.2fx native\n", configs[i].name, best[i] * 1e3, best[i] / best[0]);
    auto verdict = [](double ratio, double goal) { return ratio <= goal ? "met" : "not met"; };
    std::printf("  interpreter fuel on / off %.2fx (goal <= 1.25x: %s)", best[2] / best[3],
                verdict(best[2] / best[3], 1.25));
    if (compiled)
      std::printf("; compiled fuel on / native %.2fx (goal <= 1.5x: %s), / native not vectorised %.2fx", best[4] / best[0],
                  verdict(best[4] / best[0], 1.5), best[4] / best[1]);
    std::printf("\n");
  }
  return {};
}

// A call that runs until its whole budget is spent: how long it holds the main thread (best of 3).
Result<double> exhausting_call(const Engine& engine, const char* name, const std::shared_ptr<const Component>& component,
                               const Linker& linker) {
  double best = 1e9;
  std::string text;
  for (int run = 0; run < 3; ++run) {
    auto store = engine.make_store();
    store->set_fuel(fuel_per_call);
    auto instance = BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store)));
    instance->store().set_fuel(fuel_per_call);
    Result<std::optional<ComponentValue>> r;
    best = std::min(best, seconds([&] { r = instance->call("spin", {}); }));
    text = r ? std::string("returned") : r.error().full();
  }
  std::printf("%s: a call spending its %lld units (%s) %9.1f ms, %.1fx the 33 ms tick\n", name,
              static_cast<long long>(fuel_per_call), text.c_str(), best * 1e3, best / 0.033);
  return best;
}

// The same budget in code compiled as a module above the size bound is (the cheaper level, in
// parts), beside the budget compiled whole: the import charge is sized on the latter, and one
// mod's call holds the tick that long. Goal: within 2x of it.
Result<void> large_module_budget(const std::shared_ptr<const Component>& component, const Linker& linker, double whole) {
  AotSettings settings;
  settings.cache_dir = BRENVIK_TRY(brenvik::core::user_temp_dir()) / ("bench-mod-large-code-" + std::to_string(::getpid()));
  settings.large_module_bytes = 1024;  // below the bench module's core module, which is thus compiled in parts
  const RemovedAtEnd remove{settings.cache_dir};
  const Engine engine = Engine::compiled(BRENVIK_TRY(AotEngine::open(settings)));
  const char* name = "compiled as a large module, in parts";
  const double large = BRENVIK_TRY(exhausting_call(engine, name, component, linker));
  std::printf("%s: the whole budget %.2fx the budget compiled whole (goal <= 2x: %s)\n", name, large / whole,
              large <= 2 * whole ? "met" : "missed");
  return {};
}

// The lift of a long ASCII text (its UTF-8 check and copy), best of 3.
Result<void> lift_figure(const Engine& engine, const std::shared_ptr<const Component>& component, const Linker& linker) {
  constexpr std::uint32_t bytes = 60u << 20;
  auto store = engine.make_store();
  store->set_fuel(fuel_per_call);
  auto instance = BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store)));
  const std::vector<ComponentValue> n = {ComponentValue::scalar(bytes)};
  instance->store().set_fuel(fuel_per_call * 100);
  BRENVIK_CHECK(instance->call("lift", n));  // grows the memory once
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    instance->store().set_fuel(fuel_per_call * 100);  // 8 units a byte: more than one call's budget
    Result<std::optional<ComponentValue>> r;
    best = std::min(best, seconds([&] { r = instance->call("lift", n); }));
    BRENVIK_CHECK(r);
    if ((*r)->as_u32() != bytes) return brenvik::core::fail("the lift gave {} bytes", (*r)->as_u32());
  }
  std::printf("%s: a call handing the host a 60 MiB text (its check and copy) %9.1f ms\n",
              engine.kind() == EngineKind::aot ? "compiled   " : "interpreter", best * 1e3);
  return {};
}

Result<std::shared_ptr<const Component>> bench_component() {
  std::ifstream in(BRENVIK_BENCH_MOD, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return std::make_shared<const Component>(BRENVIK_TRY(read_component(bytes)));
}

// One kernel in the interpreter, its passes as the kernel figures run them, three times.
Result<void> profile(std::string_view export_name, bool metering) {
  const Kernel* kernel = nullptr;
  for (const Kernel& k : kernels)
    if (k.export_name == export_name) kernel = &k;
  if (!kernel) return brenvik::core::fail("no kernel {}", export_name);
  const auto component = BRENVIK_TRY(bench_component());
  auto store = Engine::interpreter().make_store();
  store->set_fuel(fuel_per_call);
  auto instance = BRENVIK_TRY(ComponentInstance::instantiate(component, bench_linker(), std::move(store), {metering}));
  const std::vector<ComponentValue> passes = {ComponentValue::scalar(kernel->passes)};
  for (int run = 0; run < 3; ++run) {
    instance->store().set_fuel(fuel_per_call * 100);
    const auto r = BRENVIK_TRY(instance->call(kernel->export_name, passes));
    std::printf("%s, fuel %s: %u, %lld units spent\n", kernel->name, metering ? "on" : "off", r->as_u32(),
                static_cast<long long>(fuel_per_call * 100 - instance->store().fuel()));
  }
  return {};
}

Result<void> run() {
  const auto component = BRENVIK_TRY(bench_component());
  const Linker linker = bench_linker();
  constexpr int passes = 200;
  const Figures interpreted = BRENVIK_TRY(time_engine(Engine::interpreter(), component, linker));
  volatile unsigned sink = 0;
  double native = 1e9;
  for (int i = 0; i < 100; ++i) native = std::min(native, seconds([&] { sink = sink + kernel_sum(passes); }));
  std::printf("native: compute (%d passes over 4096 values) %9.3f ms (sum %u)\n", passes, native * 1e3, kernel_sum(passes));
  double scalar = 1e9;
  for (int i = 0; i < 100; ++i) scalar = std::min(scalar, seconds([&] { sink = sink + kernel_sum_scalar(passes); }));
  std::printf("native, not vectorised: compute (%d passes over 4096 values) %9.3f ms (sum %u)\n", passes, scalar * 1e3,
              kernel_sum_scalar(passes));
  std::printf("ratio interpreter/native: fuel on %.0fx, fuel off %.0fx; metering costs %.0f%%\n",
              interpreted.compute[0] / native, interpreted.compute[1] / native,
              (interpreted.compute[0] / interpreted.compute[1] - 1) * 100);
  BRENVIK_CHECK(compiled_figures(component, linker, native, scalar, interpreted.compute[0]));

  AotSettings settings;
  settings.cache_dir = BRENVIK_TRY(brenvik::core::user_temp_dir()) / ("bench-mod-code-" + std::to_string(::getpid()));
  const RemovedAtEnd remove{settings.cache_dir};
  auto aot = AotEngine::open(settings);
  const std::optional<Engine> compiled = aot ? std::optional<Engine>(Engine::compiled(*aot)) : std::nullopt;
  BRENVIK_CHECK(kernel_figures(component, linker, compiled ? &*compiled : nullptr));
  BRENVIK_CHECK(exhausting_call(Engine::interpreter(), "interpreter", component, linker));
  if (compiled) {
    const double whole = BRENVIK_TRY(exhausting_call(*compiled, "compiled   ", component, linker));
    BRENVIK_CHECK(large_module_budget(component, linker, whole));
  }
  BRENVIK_CHECK(lift_figure(Engine::interpreter(), component, linker));
  if (compiled) BRENVIK_CHECK(lift_figure(*compiled, component, linker));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--profile" &&
      (std::string_view(argv[3]) == "on" || std::string_view(argv[3]) == "off")) {
    if (auto r = profile(argv[2], std::string_view(argv[3]) == "on"); !r) brenvik::core::exit_with("bench-mods-runtime", r.error());
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(usage.data(), stdout);
      return 0;
    }
    std::fprintf(stderr, "bench-mods-runtime: unknown argument %s\n%s", argv[i], usage.data());
    return 1;
  }
  if (auto r = run(); !r) brenvik::core::exit_with("bench-mods-runtime", r.error());
  return 0;
}
