// Fuzz entry point: the word-at-a-time UTF-8 check of lifted strings gives core's answer on any
// bytes, at every offset of the word (so that each byte falls at each place of an ASCII run).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "brenvik/core/text.hpp"
#include "brenvik/server-mods/wasm/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t skip = 0; skip < 8 && skip <= size; ++skip) {
    const std::span<const std::uint8_t> bytes(data + skip, size - skip);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (brenvik::server_mods::wasm::is_valid_utf8_fast(bytes) != brenvik::core::is_valid_utf8(text)) std::abort();
  }
  return 0;
}
