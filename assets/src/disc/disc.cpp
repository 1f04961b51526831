/*
 * Opens a game disc from a folder of extracted files or from an ISO image, with the same Disc as
 * the result. Both archives are required in either case, while the boot file may be absent.
 */
#include "brenvik/assets/disc/disc.hpp"

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

Result<Pak> open_extracted_pak(const std::filesystem::path& folder, std::string_view name) {
  const auto path = join_disc_file(folder, name);
  auto file = BRENVIK_TRY_CTX(ImageFile::open(path), fmt::format("opening {}", path.string()));
  return read_pak(std::move(file), 0);
}

Result<Disc> open_folder(const std::filesystem::path& folder) {
  std::optional<Bytes> boot;
  // A boot file that is missing or cannot be read is accepted here and leaves boot empty.
  if (auto bytes = core::read_file(join_disc_file(folder, kBootFileName))) boot = std::move(*bytes);
  auto ee = BRENVIK_TRY(open_extracted_pak(folder, kEeArchiveName));
  auto iop = BRENVIK_TRY(open_extracted_pak(folder, kIopArchiveName));
  return Disc{std::move(ee), std::move(iop), std::move(boot)};
}

Result<Disc> open_image(const std::filesystem::path& path) {
  const IsoRoot root = BRENVIK_TRY(read_iso_root(path));
  std::optional<Bytes> boot;
  // Only absence is accepted in an image: a listed boot file that fails to read fails the opening.
  if (const IsoEntry* entry = find_iso_entry(root, kBootFileName))
    boot = BRENVIK_TRY(root.file->read_at(entry->offset, entry->size));
  auto ee = BRENVIK_TRY_CTX(open_pak_in_iso(root, kEeArchiveName), fmt::format("opening {}", kEeArchiveName));
  auto iop = BRENVIK_TRY_CTX(open_pak_in_iso(root, kIopArchiveName), fmt::format("opening {}", kIopArchiveName));
  return Disc{std::move(ee), std::move(iop), std::move(boot)};
}

}  // namespace

Result<Disc> open_disc(const std::filesystem::path& path) {
  // A path without metadata also goes to open_image, so its error is the one the caller sees.
  const auto meta = core::metadata(path);
  if (meta && meta->kind == core::FileKind::folder) return open_folder(path);
  return open_image(path);
}

// Reads from the EE archive; a file found only in the IOP archive is not found through this
// overload.
Result<Bytes> read_disc_file(const Disc& disc, std::string_view path) { return read_disc_file(disc.ee, path); }

Result<Pak> open_pak_in_iso(const IsoRoot& root, std::string_view name) {
  const IsoEntry* entry = find_iso_entry(root, name);
  if (!entry) return core::fail("{} not found in ISO", name);
  // The archive is read in place: the image file is passed on with the offset at which the archive
  // starts.
  return read_pak(root.file, entry->offset);
}

std::filesystem::path join_disc_file(const std::filesystem::path& folder, std::string_view name) {
  // The name as given wins, and the lower-case form is the fallback for case-sensitive file
  // systems. The fallback is returned without a check, so a missing file shows up when the caller
  // opens it.
  auto path = folder / std::string(name);
  if (core::metadata(path)) return path;
  return folder / core::ascii_lowercase(name);
}

}  // namespace brenvik::assets
