// The mod file readers take text the user or a downloaded mod wrote: they must never crash, and
// a stamp that reads must write and read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenvik/mods/lib/manifest.hpp"
#include "brenvik/mods/lib/settings.hpp"
#include "brenvik/mods/patch/rows.hpp"
#include "brenvik/mods/patch/stamp.hpp"
#include "brenvik/mods/vehicles/vehicle_def.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::mods;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: (void)parse_manifest(text); break;
    case 1: (void)read_vehicle_def(text); break;
    case 2: (void)parse_mod_settings(text); break;
    case 3:
      if (auto stamp = parse_stamp(text)) {
        auto written = write_stamp(*stamp);
        if (!written) std::abort();
        auto again = parse_stamp(*written);
        if (!again || !(*again == *stamp)) std::abort();
      }
      break;
  }
  (void)split_mod_ids(text);
  (void)keep_grid_entry(std::vector<std::string>{"*"}, text);
  return 0;
}
