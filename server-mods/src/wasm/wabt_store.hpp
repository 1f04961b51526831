#pragma once
// A thin layer over wabt's interpreter in C++17 terms: wabt's interpreter headers do not compile
// as C++20 or later, so the one file that includes them is built as C++17 and everything else
// reaches the interpreter through this header. Values travel as their bit patterns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenvik::server_mods::wasm::wabt_store {

// Value types and extern kinds, numbered as ValType and ExternKind.
using Types = std::vector<std::uint8_t>;

struct Import {
  std::string module;
  std::string name;
  std::uint8_t kind = 0;
  Types params, results;  // for functions
};

struct Export {
  std::string name;
  std::uint8_t kind = 0;
};

// Returns false with an error text to trap the guest.
using Callback = std::function<bool(const std::vector<std::uint64_t>& args, std::vector<std::uint64_t>& results,
                                    std::string& error)>;

// Decodes and validates a core module the way the interpreter loads it, reading and checking each
// instruction as it goes (wabt's IR reader asserts on some malformed bodies instead of failing).
bool validate(const std::uint8_t* data, std::size_t size, std::string& error);

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool load_module(const std::uint8_t* data, std::size_t size, std::uint32_t& module, std::string& error);
  const std::vector<Import>& imports(std::uint32_t module) const;
  const std::vector<Export>& exports(std::uint32_t module) const;
  // Handles of the exports, in export order.
  bool instantiate(std::uint32_t module, const std::vector<std::uint32_t>& imports,
                   std::vector<std::uint32_t>& exports, std::string& error);

  std::uint32_t host_function(const Types& params, const Types& results, Callback callback);
  void func_type(std::uint32_t func, Types& params, Types& results) const;
  bool call(std::uint32_t func, const std::vector<std::uint64_t>& args, std::vector<std::uint64_t>& results,
            std::string& error);

  std::uint8_t* memory(std::uint32_t memory, std::size_t& size);

  std::uint32_t fuel_global() const;
  void set_fuel(std::int64_t units);
  std::int64_t fuel() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvik::server_mods::wasm::wabt_store
