/*
 * Lists the files in the root folder of an ISO9660 disc image. The volume descriptor is checked
 * first because it holds the root directory's place and size; that extent is then read whole and
 * walked record by record into names, byte offsets and sizes. The open file is returned along with
 * the list, and lookups by name scan the list.
 */
#include "brenvik/assets/iso/iso_root.hpp"

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::fail;
using core::load_le;

constexpr std::uint64_t kDescriptorOffset = 16 * kIsoSectorSize;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kMinRecord = 33;
constexpr std::uint8_t kFolderFlag = 0x02;

bool is_primary_descriptor(const Bytes& sector) {
  return sector[0] == 1 && std::string_view(reinterpret_cast<const char*>(sector.data()) + 1, 5) == "CD001";
}

// Walks the records of one directory extent. A record never spans a sector: a zero length byte
// means the rest of the sector is padding.
Result<std::vector<IsoEntry>> walk_root_records(const Bytes& extent) {
  std::vector<IsoEntry> entries;
  std::size_t pos = 0;
  while (pos < extent.size()) {
    const std::size_t length = extent[pos];
    if (length == 0) {
      // Moves to the start of the next sector: with 2048-byte sectors a zero at 2000 leads to
      // 2048, and one at 2048 to 4096. Passing the end of the extent just ends the loop.
      pos = (pos / kIsoSectorSize + 1) * kIsoSectorSize;
      continue;
    }
    if (length < kMinRecord) return fail("ISO directory record at {} is only {} bytes long", pos, length);
    // Together with the minimum length above, this keeps the fixed offsets read below, up to 32,
    // inside the extent.
    if (length > extent.size() - pos)
      return fail("ISO directory record at {} runs past the end of the root directory", pos);
    const std::uint8_t* record = extent.data() + pos;
    const std::size_t name_length = record[32];
    if (kMinRecord + name_length > length)
      return fail("ISO directory record at {} has a name running past the record", pos);
    // Advances before the skips below, or a skipped record would be met again for ever.
    pos += length;

    if (record[25] & kFolderFlag) continue;
    const std::string_view raw(reinterpret_cast<const char*>(record) + kMinRecord, name_length);
    if (raw.size() == 1 && (raw[0] == 0 || raw[0] == 1)) continue;
    std::string name = core::decode_utf8_lossy(raw);
    // Drops the version suffix: "README.TXT;1" becomes "README.TXT".
    if (const auto semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
    // The start is a sector number, widened before it is multiplied: sector 3000000 of 2048 bytes
    // lies at 6144000000, which 32 bits cannot hold.
    entries.push_back({core::ascii_uppercase(name), std::uint64_t{load_le<std::uint32_t>(record + 2)} * kIsoSectorSize,
                       load_le<std::uint32_t>(record + 10)});
  }
  return entries;
}

}  // namespace

Result<IsoRoot> read_iso_root(const std::filesystem::path& image_path) {
  auto file = BRENVIK_TRY_CTX(ImageFile::open(image_path), fmt::format("opening {}", image_path.string()));
  return read_iso_root(std::move(file), image_path);
}

Result<IsoRoot> read_iso_root(SharedImageFile file, const std::filesystem::path& display_path) {
  const Bytes descriptor = BRENVIK_TRY(file->read_at(kDescriptorOffset, kIsoSectorSize));
  if (!is_primary_descriptor(descriptor)) return fail("{} is not an ISO9660 image", display_path.string());

  // The descriptor embeds the root's own directory record, so the start and size sit at the same
  // offsets, 2 and 10, as in the records walked above.
  const std::uint64_t root_offset = std::uint64_t{load_le<std::uint32_t>(descriptor.data() + kRootRecord + 2)} *
                                    kIsoSectorSize;
  const std::uint32_t root_size = load_le<std::uint32_t>(descriptor.data() + kRootRecord + 10);
  // read_at checks the extent against the image before allocating: one past the end fails with
  // "unexpected end of file at N".
  const Bytes extent = BRENVIK_TRY(file->read_at(root_offset, root_size));
  auto entries = BRENVIK_TRY(walk_root_records(extent));
  return IsoRoot{std::move(entries), std::move(file)};
}

// The first match wins. The pointer refers into root.entries, so it holds only while that list is
// alive and unchanged.
const IsoEntry* find_iso_entry(const IsoRoot& root, std::string_view name) {
  for (const IsoEntry& entry : root.entries)
    if (core::equals_ignoring_ascii_case(entry.name, name)) return &entry;
  return nullptr;
}

}  // namespace brenvik::assets
