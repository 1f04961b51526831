// Channel files and slot banks come from the disc and from mods: the readers must never crash,
// and a bank's sounds must lie inside its bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "brenvik/mods/sound/catalogue.hpp"
#include "brenvik/mods/vag/slt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::mods;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)build_voice_catalogue(bytes);
    return 0;
  }
  if (auto bank = parse_slt_bank(bytes))
    for (const SltSound& sound : *bank)
      if (sound.data.data() < bytes.data() || sound.data.data() + sound.data.size() > bytes.data() + bytes.size())
        std::abort();
  return 0;
}
