#pragma once
// Test helper: core modules written as text, assembled with wabt's own text parser.

#include <cstdint>
#include <string_view>
#include <vector>

namespace brenvik::server_mods::wasm::testing {

// Assembles a module in the text format; a text that does not assemble fails the test.
std::vector<std::uint8_t> wat(std::string_view text);

}  // namespace brenvik::server_mods::wasm::testing
