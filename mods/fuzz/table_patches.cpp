// The table patches apply text from downloaded mods to the disc's car tables: they must never
// crash, a patched cars.csv must come back unchanged when it is patched again with nothing, and a
// car grid patched with nothing must come back as it was read (after the UTF-8 repair).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "brenvik/core/text.hpp"
#include "brenvik/mods/patch/cars_patch.hpp"
#include "brenvik/mods/patch/grid_patch.hpp"

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Input: one byte choosing the table, then the table's bytes, a NUL, and one patch file's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using namespace brenvik::mods;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = input.find('\0');
  const std::string_view table = input.substr(0, nul);
  const std::string_view patch = nul == std::string_view::npos ? std::string_view("()") : input.substr(nul + 1);
  const std::vector<TablePatchText> patches = {{"m", std::string(patch)}};
  const std::vector<TablePatchText> nothing = {{"m", "()"}};

  if (data[0] % 2 == 0) {
    if (auto patched = patch_cars_csv(bytes_of(table), patches)) {
      auto again = patch_cars_csv(bytes_of(*patched), nothing);
      if (!again || *again != *patched) std::abort();
    }
  } else {
    (void)patch_cargrid(bytes_of(table), patches);
    if (auto same = patch_cargrid(bytes_of(table), nothing)) {
      if (*same != core::decode_utf8_lossy(bytes_of(table))) std::abort();
    }
  }
  return 0;
}
