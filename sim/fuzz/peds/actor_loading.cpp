// Actor files come from the disc or a mod: whatever their bytes, the asset host's loaders give a
// description (the profile's two small numbers when it has exactly 16 bytes), a body-part table
// of at most one part per whole 32-byte record (the default one when there is none), and a
// profile that matches the parsed actor's.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include "brenvik/assets/bnt/actor/actor.hpp"
#include "brenvik/assets/disc/disc.hpp"
#include "brenvik/assets/fs/asset_fs.hpp"
#include "brenvik/sim/peds/ped_actor.hpp"
#include "brenvik/testkit/patches/table_disc.hpp"
#include "brenvik/testkit/temp_dir.hpp"

namespace {

using namespace brenvik;

constexpr const char* actor_path = "cast/fuzz.bnt";

// A disc without files and a mod whose one actor each input overwrites.
struct ModActor {
  testkit::TempDir dir;
  std::filesystem::path file = dir / "mod" / "cast" / "fuzz.bnt";
  assets::AssetFs fs = [this] {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "placeholder";
    testkit::patches::write_table_disc(dir / "disc", {});
    auto disc = assets::open_disc(dir / "disc");
    if (!disc) std::abort();
    const std::vector<assets::ModPakDirs> mods = {{"fuzz", dir / "mod", std::nullopt}};
    auto built = assets::build_asset_fs(std::move(*disc), mods);
    if (!built) std::abort();
    return std::move(*built);
  }();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ModActor mod;
  std::ofstream(mod.file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                     static_cast<std::streamsize>(size));
  // A fresh cache for every input, so that the profile is read from these bytes.
  mod.fs.memo = std::make_shared<assets::Memo>();
  const auto actor = assets::load_actor(std::span<const std::uint8_t>(data, size));
  const auto profile = actor ? sim::actor_profile(*actor) : std::nullopt;
  if (sim::memo_actor_profile(mod.fs, actor_path) != profile) std::abort();

  // A readable actor always gets a description; the small numbers come from the profile.
  const auto record = sim::load_actor_record(mod.fs, actor_path);
  if (size > 0 && !record) std::abort();
  if (record) {
    const std::uint8_t health = profile ? static_cast<std::uint8_t>(profile->word_b >> 8) : 1;
    const std::uint8_t flags = profile ? static_cast<std::uint8_t>(profile->word_b) : 0x27;
    if (record->health != health || record->flags != flags) std::abort();
  }

  const game::BodyHealth body = sim::load_actor_body(mod.fs, actor_path);
  if (body.parts.size() != body.levels.size()) std::abort();
  const auto parts = actor ? sim::actor_body_parts(*actor) : std::nullopt;
  if (parts) {
    if (parts->parts.size() > actor->blod_data->size() / 32 || parts->parts.size() != body.parts.size()) std::abort();
  } else if (body.parts.size() != game::new_body_health().parts.size()) {
    std::abort();
  }
  return 0;
}
