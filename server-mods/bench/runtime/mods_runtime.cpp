// bench-mods-runtime: the cost of calls into a mod in the interpreter, with fuel metering on and
// off, beside the same C code compiled natively. Prints one line per figure.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "brenvik/core/error.hpp"
#include "brenvik/server-mods/wasm/instance.hpp"
#include "brenvik/server-mods/wasm/limits.hpp"
#include "kernel.h"

using namespace brenvik::server_mods::wasm;
using brenvik::core::Result;

namespace {

constexpr std::string_view usage =
    "usage: bench-mods-runtime [--help]\n"
    "Times an empty export call, a host import call with a string argument and a list result, and a\n"
    "compute-bound export in the interpreter with fuel metering on and off, and the same compute\n"
    "natively.\n";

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
  return linker;
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Result<void> run() {
  std::ifstream in(BRENVIK_BENCH_MOD, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto component = std::make_shared<const Component>(BRENVIK_TRY(read_component(bytes)));
  const Linker linker = bench_linker();
  constexpr int empty_calls = 20000, host_calls = 20000, passes = 200;
  double compute_interpreted[2] = {0, 0};
  for (bool metering : {true, false}) {
    auto store = make_interpreter_store();
    store->set_fuel(fuel_per_call);
    auto instance = BRENVIK_TRY(ComponentInstance::instantiate(component, linker, std::move(store), {metering}));
    const char* fuel = metering ? "fuel on " : "fuel off";
    double t = seconds([&] {
      for (int i = 0; i < empty_calls; ++i) {
        instance->store().set_fuel(fuel_per_call);
        (void)instance->call("empty", {});
      }
    });
    std::printf("interpreter, %s: empty export call          %9.3f us\n", fuel, t / empty_calls * 1e6);
    instance->store().set_fuel(fuel_per_call);
    const std::vector<ComponentValue> times = {ComponentValue::scalar(host_calls)};
    Result<std::optional<ComponentValue>> r;
    t = seconds([&] { r = instance->call("call-host", times); });
    BRENVIK_CHECK(r);
    std::printf("interpreter, %s: host import call (string in, list out) %9.3f us\n", fuel, t / host_calls * 1e6);
    instance->store().set_fuel(fuel_per_call * 4);
    const std::vector<ComponentValue> p = {ComponentValue::scalar(passes)};
    t = seconds([&] { r = instance->call("sum", p); });
    BRENVIK_CHECK(r);
    compute_interpreted[metering ? 0 : 1] = t;
    std::printf("interpreter, %s: compute export (%d passes over 4096 values) %9.3f ms (sum %u)\n", fuel, passes,
                t * 1e3, (*r)->as_u32());
  }
  volatile unsigned sink = 0;
  const double native = seconds([&] {
    for (int i = 0; i < 100; ++i) sink = sink + kernel_sum(passes);
  }) / 100;
  std::printf("native: compute (%d passes over 4096 values) %9.3f ms (sum %u)\n", passes, native * 1e3, kernel_sum(passes));
  std::printf("ratio interpreter/native: fuel on %.0fx, fuel off %.0fx; metering costs %.0f%%\n",
              compute_interpreted[0] / native, compute_interpreted[1] / native,
              (compute_interpreted[0] / compute_interpreted[1] - 1) * 100);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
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
