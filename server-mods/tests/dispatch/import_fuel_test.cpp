// The fuel of a call bounds the host's work too: a call spending its whole budget on imports
// takes no longer than one spending it on its own code (within twice), on both engines, and the
// mod whose call runs out is stopped alone.
#include <algorithm>
#include <chrono>

#include "brenvik/server-mods/wasm/limits.hpp"
#include "dispatch_fixture.hpp"

namespace brenvik::server_mods {
namespace {

class ImportFuel : public Dispatch {
 protected:
  // The least seconds, over three runs, of a tick whose mod "m" runs the words until its fuel is
  // spent; each run's mod must stop for its fuel while the good mod beside it runs on.
  double tick_until_out_of_fuel(const std::string& words) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      load({{"good", {}}, {"m", {{"tick", words}}}});
      const auto begin = std::chrono::steady_clock::now();
      tick();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      EXPECT_EQ(host.mods.size(), 1u);
      EXPECT_EQ(host.stopped.size(), 1u);
      if (host.stopped.size() == 1) {
        EXPECT_NE(host.stopped[0].reason.find(wasm::fuel_exhausted_text), std::string::npos) << host.stopped[0].reason;
      }
    }
    return best;
  }
};

TEST_P(ImportFuel, CallsSpendingTheirFuelOnImportsTakeAtMostTwiceAPlainBudget) {
  const double plain = tick_until_out_of_fuel("spin");
  for (const char* words : {"sky 2000000", "subscribe 2000000"}) {
    SCOPED_TRACE(words);
    const double imports = tick_until_out_of_fuel(words);
    EXPECT_LE(imports, 2 * plain) << "plain budget " << plain * 1e3 << " ms, imports " << imports * 1e3 << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ImportFuel, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
