// Build tool: takes the WebAssembly module out of one of meshoptimizer's JavaScript files, where it
// is kept as text, and writes it as a .wasm file.
//
//   unpack-wasm SCRIPT.js OUT.wasm
//
// The script holds the module as `var wasm = '...'`, a text in which every character is a six-bit
// code (a-z 0-25, A-Z 26-51, 0-9 52-61, then the rest), and a table `wasmpack = new
// Uint8Array([...])` of the 60 most common bytes: a code below 60 stands for that byte of the
// table, a larger one for a byte of its own given by it and the next code (64 * (code - 60) +
// next).

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> between(std::string_view text, std::string_view marker, char open, char close) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = text.find(open, at + marker.size());
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text.find(close, start + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start + 1, end - start - 1));
}

int code_of(char ch) {
  const int c = static_cast<unsigned char>(ch);
  return c > 96 ? c - 97 : c > 64 ? c - 39 : c + 4;
}

std::optional<std::vector<std::uint8_t>> unpack(const std::string& data, const std::vector<std::uint8_t>& table) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const int code = code_of(data[i]);
    if (code < 0 || code >= 64) return std::nullopt;
    if (code < 60) {
      if (static_cast<std::size_t>(code) >= table.size()) return std::nullopt;
      out.push_back(table[static_cast<std::size_t>(code)]);
    } else {
      if (++i == data.size()) return std::nullopt;
      const int next = code_of(data[i]);
      if (next < 0 || next >= 64) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>((code - 60) * 64 + next));
    }
  }
  return out;
}

int fail(const char* message) {
  std::fprintf(stderr, "unpack-wasm: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: unpack-wasm SCRIPT.js OUT.wasm");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("the script cannot be read");
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = between(script, "var wasm =", '\'', '\'');
  const auto numbers = between(script, "var wasmpack = new Uint8Array(", '[', ']');
  if (!data || !numbers) return fail("the script holds no packed module");
  std::vector<std::uint8_t> table;
  std::istringstream list(*numbers);
  for (std::string item; std::getline(list, item, ',');) {
    if (item.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    const int value = std::stoi(item);
    if (value < 0 || value > 255) return fail("the byte table holds a number that is no byte");
    table.push_back(static_cast<std::uint8_t>(value));
  }
  const auto module = unpack(*data, table);
  if (!module) return fail("the packed module is damaged");
  if (module->size() < 8 || std::string_view(reinterpret_cast<const char*>(module->data()), 4) != std::string_view("\0asm", 4))
    return fail("the unpacked bytes are no WebAssembly module");
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(module->data()), static_cast<std::streamsize>(module->size()));
  if (!out) return fail("the module cannot be written");
  return 0;
}
