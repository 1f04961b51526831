/*
 * Lays mod folders over the two disc archives and reads files through the result. Building walks
 * each mod folder in load order and fills two maps per archive, keyed by normalised path: one for
 * replacement files, where the latest wins, and one for patches, which accumulate. Reading takes
 * the replacement if there is one, otherwise the archive's file, and then applies the patches.
 * Lookups must normalise their paths the same way, or they miss the keys.
 */
#include "brenvik/assets/fs/asset_fs.hpp"

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/log.hpp"

namespace brenvik::assets {
namespace {

const core::log::Logger& fs_log() {
  static const core::log::Logger logger("brenvik_assets::fs");
  return logger;
}

constexpr std::string_view kPatchSuffix = ".patch.ron";

// Indexes one archive's mod folders, in load order. Consecutive folders of one mod id form one
// mod: one position, one count line, and its later folder replaces files of its earlier one
// without a warning.
class ViewIndexer {
 public:
  explicit ViewIndexer(std::string_view archive) : archive_(archive) {}

  Result<void> add(std::span<const ModFolder> mods) {
    for (std::size_t source = 0; source < mods.size(); ++source) {
      const ModFolder& mod = mods[source];
      // Only neighbours are compared, so the ids a, a, b, a make three mods, with positions 0, 1
      // and 2.
      if (source == 0 || mod.mod_id != mods[source - 1].mod_id) start_mod(mod.mod_id);
      const auto files = BRENVIK_TRY_CTX(walk_mod_dir(mod.folder), fmt::format("reading {}", mod.folder.string()));
      for (const WalkedFile& file : files) add_file(normalise_asset_path(file.relative), file.path, source);
    }
    finish_mod();
    return {};
  }

  // Moves the maps out, so the indexer is spent afterwards. The patcher starts as null, and until
  // one is set read_patched_file returns files with their patches unapplied.
  PakView view(std::shared_ptr<const Pak> pak) {
    return {std::move(pak), std::make_shared<const OverrideMap>(std::move(overrides_)),
            std::make_shared<const PatchMap>(std::move(patches_)), nullptr};
  }

 private:
  void start_mod(const std::string& id) {
    finish_mod();
    // All the files of a mod share this one string, which lives on in the maps after the indexer
    // is gone.
    mod_id_ = std::make_shared<const std::string>(id);
    mod_index_ = next_index_++;
    count_ = 0;
  }

  void finish_mod() {
    // No mod is open at the first call, and a mod that added no replacement files gets no line.
    if (mod_id_ && count_ > 0) fs_log().info("mod {}: {} {} files", *mod_id_, count_, archive_);
    mod_id_.reset();
  }

  void add_file(std::string key, const std::filesystem::path& path, std::size_t source) {
    if (key.starts_with("tegfiles/")) {
      fs_log().warn("mod {}: {} {} ignored (world textures are modded through textures/)", *mod_id_, archive_, key);
      return;
    }
    const ModFile file{path, mod_id_, mod_index_};
    if (key.size() >= kPatchSuffix.size() && key.ends_with(kPatchSuffix)) {
      // The patch is filed under its target: data/cars.csv.patch.ron goes to data/cars.csv.
      // Patches are left out of the mod's file count.
      key.resize(key.size() - kPatchSuffix.size());
      patches_[key].push_back(file);
      return;
    }
    if (auto it = overrides_.find(key); it != overrides_.end()) {
      // A later folder of the same mod replaces quietly, but two files within one folder still
      // warn. That can happen when their names differ only in case, since keys are lower case.
      const bool own_earlier_folder = it->second.mod_index == mod_index_ && source_of_[key] != source;
      if (!own_earlier_folder)
        fs_log().warn("{} {}: mod {} overrides mod {}", archive_, key, *mod_id_, *it->second.mod_id);
      it->second = file;
    } else {
      overrides_.emplace(key, file);
    }
    source_of_[key] = source;
    ++count_;
  }

  std::string_view archive_;
  OverrideMap overrides_;
  PatchMap patches_;
  std::unordered_map<std::string, std::size_t> source_of_;
  std::shared_ptr<const std::string> mod_id_;
  std::uint64_t mod_index_ = 0;
  std::uint64_t next_index_ = 0;
  std::uint64_t count_ = 0;
};

std::vector<ModFolder> folders_of(std::span<const ModPakDirs> mods, ArchiveView which) {
  std::vector<ModFolder> out;
  for (const ModPakDirs& mod : mods) {
    const auto& dir = which == ArchiveView::ee ? mod.ee_dir : mod.iop_dir;
    // A mod without a folder for this archive is left out, so it takes no position in this view.
    if (dir) out.push_back({mod.id, *dir});
  }
  return out;
}

}  // namespace

Result<PakView> index_pak_with_mods(std::shared_ptr<const Pak> pak, std::span<const ModFolder> mods,
                                    std::string_view archive) {
  ViewIndexer indexer(archive);
  BRENVIK_CHECK(indexer.add(mods));
  return indexer.view(std::move(pak));
}

Result<AssetFs> build_asset_fs(Disc disc, std::span<const ModPakDirs> mods) {
  AssetFs fs;
  fs.ee = BRENVIK_TRY(index_pak_with_mods(std::make_shared<const Pak>(std::move(disc.ee)),
                                          folders_of(mods, ArchiveView::ee), "EE"));
  fs.iop = BRENVIK_TRY(index_pak_with_mods(std::make_shared<const Pak>(std::move(disc.iop)),
                                           folders_of(mods, ArchiveView::iop), "IOP"));
  // Without a boot file on the disc, the pointer keeps its default.
  if (disc.boot_file) fs.boot_file = std::make_shared<const Bytes>(std::move(*disc.boot_file));
  fs.memo = std::make_shared<Memo>();
  return fs;
}

Result<Bytes> read_patched_file(const AssetFs& fs, std::string_view path, ArchiveView which) {
  const PakView& view = fs.view(which);
  const std::string key = normalise_asset_path(path);
  Bytes bytes;
  // A replacement stands in for the whole file, so a mod can also add one the archive lacks. If it
  // cannot be read the call fails, with no return to the archive's copy.
  if (auto it = view.overrides->find(key); it != view.overrides->end())
    bytes = BRENVIK_TRY_CTX(core::read_file(it->second.path, kMaxModFileBytes), fmt::format("{} (mod {})", path, *it->second.mod_id));
  else
    bytes = BRENVIK_TRY(read_disc_file(*view.pak, key));

  const auto patches = view.patches->find(key);
  if (patches == view.patches->end()) return bytes;
  // Patches that cannot be applied are not an error: the caller gets the unpatched bytes and the
  // log a warning.
  if (!view.patcher || !view.patcher->is_patchable_table(key)) {
    fs_log().warn("{}: patches are not supported for this file; ignored", key);
    return bytes;
  }
  std::vector<PatchRef> refs;
  refs.reserve(patches->second.size());
  // The patches keep load order, so those of later mods come after those of earlier ones.
  for (const PatchFile& patch : patches->second) refs.push_back({*patch.mod_id, patch.path});
  return context(view.patcher->apply_table_patch(key, std::move(bytes), refs), fmt::format("patching {}", key));
}

// Looks in the EE view only. A patch does not count, since it needs a file to work on.
bool asset_exists(const AssetFs& fs, std::string_view path) {
  const std::string key = normalise_asset_path(path);
  return fs.ee.overrides->contains(key) || pak_lookup(*fs.ee.pak, key) != nullptr;
}

}  // namespace brenvik::assets
