// What files that claim gigabytes, or that would wait for good, cost the readers of mod files:
// a sparse 1 GiB mod.ron read as a manifest and listed among the installed mods, a sparse 1 GiB
// weapon.ron loaded as a weapon, a sparse 1 GiB vehicle.ron built as a vehicle, a sparse 1 GiB
// model.glb imported as a vehicle, and a pipe named mod.ron. Goals: each refused within 0.1 s (best of its rounds) and with the process's peak
// memory grown by less than 20 MiB over all of them.
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "brenvik/assets/vehicle_gltf/imported_vehicle.hpp"
#include "brenvik/mods/lib/active_set.hpp"
#include "brenvik/mods/lib/installed_mods.hpp"
#include "brenvik/mods/vehicles/build_vehicle.hpp"
#include "brenvik/mods/vehicles/replacement.hpp"
#include "brenvik/mods/weapons/loader.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/hostile_files.hpp"
#include "brenvik/testkit/mods/mod_folder.hpp"
#include "brenvik/testkit/temp_dir.hpp"

using namespace brenvik;

namespace {

constexpr int kRounds = 5;
constexpr double kGoalSeconds = 0.1;
constexpr double kGoalMib = 20;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Case {
  const char* name;
  std::function<bool()> refused;  // true when the reader refused the file
};

}  // namespace

int main() {
  const testkit::TempDir dir;
  constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;
  testkit::ModRon ron;
  ron.id = "good";
  testkit::write_mod_folder(dir / "mods", "good", testkit::mod_ron_text(ron));
  testkit::write_sparse_file(dir / "mods/huge/mod.ron", gigabyte);
  testkit::write_sparse_file(dir / "arms/weapons/gun/weapon.ron", gigabyte);
  testkit::write_sparse_file(dir / "car/model.glb", gigabyte);
  // The definition is read before the model or the disc: an empty disc is never looked at.
  testkit::write_sparse_file(dir / "cars/vehicles/cab/vehicle.ron", gigabyte);
  const assets::Disc no_disc;
  mods::ReplacementSink sink(dir / "textures");
  const testkit::NamedPipe pipe(dir / "mods/piped/mod.ron");
  mods::ActiveMod arms;
  arms.manifest.id = "arms";
  arms.folder = dir / "arms";

  const std::vector<Case> cases = {
      {"mod.ron of 1 GiB, read as a manifest", [&] { return !mods::read_manifest(dir / "mods/huge"); }},
      {"mod.ron as a pipe, read as a manifest", [&] { return !mods::read_manifest(dir / "mods/piped"); }},
      {"the mods folder listed with both",
       [&] {
         auto listed = mods::list_installed_mods(dir / "mods");
         return listed && listed->size() == 3 && std::holds_alternative<std::string>((*listed)[1].manifest) &&
                std::holds_alternative<std::string>((*listed)[2].manifest);
       }},
      {"weapon.ron of 1 GiB, loaded", [&] { return mods::load_weapon_mods(std::span(&arms, 1)).problems.size() == 1; }},
      {"vehicle.ron of 1 GiB, built as a vehicle",
       [&] {
         const auto built = mods::build_vehicle("cab", dir / "cars/vehicles/cab", dir / "built", sink, no_disc, {});
         return !built && built.error().full().find("more than the 1 MiB") != std::string::npos;
       }},
      {"model.glb of 1 GiB, imported as a vehicle", [&] { return !assets::load_gltf_vehicle(dir / "car/model.glb"); }},
  };

  const long before = peak_rss_kib();
  bool all_met = true;
  for (const Case& c : cases) {
    bool refused = true;
    const double seconds = testkit::best_seconds(kRounds, [&] { refused = refused && c.refused(); });
    const bool met = refused && seconds <= kGoalSeconds;
    all_met = all_met && met;
    std::printf("%-44s %9.6f s  (goal <= %.1f s, refused: %s) %s\n", c.name, seconds, kGoalSeconds,
                refused ? "yes" : "no", met ? "met" : "missed");
  }
  const double grown_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  const bool memory_met = grown_mib < kGoalMib;
  std::printf("peak memory growth over all cases          %9.1f MiB (goal < %.0f MiB) %s\n", grown_mib, kGoalMib,
              memory_met ? "met" : "missed");
  return all_met && memory_met ? 0 : 1;
}
