/*
 * Opens a PAK archive inside a larger image file and builds one index from normalised path to
 * entry. read_pak checks the header, loads the whole directory in one read, then adds the numbered
 * family files followed by the name list, so a later record replaces an earlier one with the same
 * path. Lookups must normalise paths exactly as indexing does. File contents are read on demand,
 * from sectors counted from the archive's own start.
 */
#include "brenvik/assets/pak/pak.hpp"

#include <array>

#include "brenvik/assets/disc/asset_path.hpp"
#include "brenvik/core/bytes.hpp"
#include "brenvik/core/text.hpp"

namespace brenvik::assets {
namespace {

using core::fail;
using core::load_le;

constexpr std::string_view kMagic = "TulkWhP";
// Within the header the label is at 8, the name list size at 28, the 31 four-byte extension codes
// at 276 to 399, the family count at 400 and the table size at 404.
constexpr std::uint64_t kHeaderSize = 408;
constexpr std::uint64_t kFamilySize = 116;
constexpr std::size_t kExtensionCodes = 31;
// The low 30 bits of a size word are the byte size and the top two are kept apart: 0x40000010 is
// 16 bytes with top bits 1.
constexpr std::uint32_t kSizeMask = 0x3fffffff;

// A field that fills its whole width needs no NUL, so the width bounds the scan.
std::string text_field(const std::uint8_t* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return core::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(p), n));
}

// A byte shown as a quoted character, the form the variant message uses.
std::string quoted_char(std::uint8_t byte) {
  switch (byte) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  // Control characters, DEL to the no-break space, and the soft hyphen are not printable.
  if (byte < 0x20 || (byte >= 0x7f && byte <= 0xa0) || byte == 0xad) return fmt::format("'\\u{{{:x}}}'", byte);
  std::string out = "'";
  core::append_utf8(out, static_cast<char32_t>(byte));
  return out + "'";
}

std::string magic_list(const Bytes& header) {
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) out += fmt::format("{}{}", i ? ", " : "", header[i]);
  return out + "]";
}

// Only the ends are stripped: "[a]b]" gives "a]b", and text made only of brackets gives an empty
// string.
std::string trim_brackets(std::string_view text) {
  const auto first = text.find_first_not_of("[]");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of("[]");
  return std::string(text.substr(first, last - first + 1));
}

PakEntry entry_from(std::uint32_t size_word, std::uint32_t start_sector, std::uint32_t aux_word) {
  return {start_sector, size_word & kSizeMask, aux_word, static_cast<std::uint8_t>(size_word >> 30)};
}

struct Directory {
  // Held by reference, so the buffer read in read_pak must outlive this struct.
  const Bytes& bytes;  // the whole directory, header included
  PakVariant variant;
  std::uint64_t families;
  std::uint64_t table_start;
  std::uint64_t names_start;
  std::uint64_t names_size;
  std::array<std::string, kExtensionCodes> codes;
};

const std::uint8_t* family_at(const Directory& dir, std::uint64_t f) {
  return dir.bytes.data() + kHeaderSize + f * kFamilySize;
}

// Families may run on past the table, so records can be read twice; but one record per `stride`
// bytes of the directory is all a real archive holds. More would let a small archive index
// millions of entries (families that each reach the directory's end), so it fails first.
Result<void> check_record_count(const Directory& dir, std::uint64_t stride) {
  std::uint64_t records = 0;
  for (std::uint64_t f = 0; f < dir.families; ++f) {
    // Both bounds are inclusive, so 10 to 12 is three records and a last below first is an empty
    // family. In 64 bits the full 32-bit range counts as 2^32 instead of wrapping to 0.
    const std::uint64_t first = load_le<std::uint32_t>(family_at(dir, f) + 104);
    const std::uint64_t last = load_le<std::uint32_t>(family_at(dir, f) + 108);
    if (last >= first) records += last - first + 1;
  }
  const std::uint64_t room = dir.bytes.size() / stride;
  if (records > room)
    return fail("PAK families give {} records, more than the {:#x}-byte directory holds ({})", records,
                dir.bytes.size(), room);
  return {};
}

Result<void> index_families(const Directory& dir, Pak& pak) {
  // Both layouts start with a size word and a start sector; variant C adds a third word.
  const std::uint64_t stride = dir.variant == PakVariant::C ? 12 : 8;
  BRENVIK_CHECK(check_record_count(dir, stride));
  for (std::uint64_t f = 0; f < dir.families; ++f) {
    const std::uint8_t* family = family_at(dir, f);
    const std::string extension = text_field(family, 4);
    const std::string name = text_field(family + 4, 96);
    const std::uint64_t first = load_le<std::uint32_t>(family + 104);
    const std::uint64_t last = load_le<std::uint32_t>(family + 108);
    const std::uint64_t table_offset = load_le<std::uint32_t>(family + 112);
    // The 64-bit counter lets the loop end even when last is 0xffffffff. The family's table offset
    // locates record `first`, hence the `n - first` below.
    for (std::uint64_t n = first; n <= last; ++n) {
      // A record is read from wherever it falls in the directory (a family may run on into the
      // name list); only one that leaves the directory is a fault.
      const std::uint64_t at = dir.table_start + table_offset + (n - first) * stride;
      // Testing `at` first keeps the subtraction from wrapping below zero.
      if (at > dir.bytes.size() || stride > dir.bytes.size() - at)
        return fail("PAK record of {}\\{}.{} at {:#x} lies outside the PAK directory ({:#x} bytes)", name, n,
                    extension, at, dir.bytes.size());
      const std::uint8_t* record = dir.bytes.data() + at;
      const std::uint32_t size_word = load_le<std::uint32_t>(record);
      const std::uint32_t start_sector = load_le<std::uint32_t>(record + 4);
      // A record of two zero words marks an unused number; skipping it adds no entry.
      if (size_word == 0 && start_sector == 0) continue;
      const std::uint32_t aux = dir.variant == PakVariant::C ? load_le<std::uint32_t>(record + 8) : 0;
      // Family "cars" with extension "dat" and number 12 gives "cars\12.dat" before normalisation.
      pak.index.insert_or_assign(normalise_asset_path(fmt::format("{}\\{}.{}", name, n, extension)),
                                 entry_from(size_word, start_sector, aux));
    }
  }
  return {};
}

// Names are prefix-compressed: each record says how many bytes of the previous name to keep and
// supplies the rest. After "maps/a1", a keep of 5 and the fragment "b2" give "maps/b2". Records
// therefore have to be read in order from the start. The fragment follows a fixed part of 11
// bytes, or 15 in variant C, where an extra word sits at offset 11.
Result<void> index_name_list(const Directory& dir, Pak& pak) {
  const std::uint64_t header = dir.variant == PakVariant::C ? 15 : 11;
  const std::uint8_t* list = dir.bytes.data() + dir.names_start;
  std::string name;  // raw bytes: each record keeps a prefix of the previous name
  for (std::uint64_t p = 0; p + header <= dir.names_size;) {
    const std::uint8_t* record = list + p;
    const std::uint64_t fragment = record[4];
    // A zero fragment length ends the list early; otherwise it ends when no full record header
    // fits.
    if (fragment == 0) break;
    const std::size_t keep = record[3] & 0x7f;
    // Without the `keep` test, resize would pad the name with NULs instead of cutting it.
    if (p + header + fragment > dir.names_size || keep > name.size())
      return fail("corrupt PAK name list at {:#x}", p);
    name.resize(keep);
    name.append(reinterpret_cast<const char*>(record + header), fragment);

    // The extension is expanded in a copy, because the next record's prefix counts bytes of the
    // raw name, code byte included.
    std::string path = name;
    const auto code = static_cast<std::uint8_t>(path.back());
    // The fragment has at least one byte, so back() is valid. A last byte of 3 is replaced by "."
    // and codes[2]; a byte above 31 is an ordinary character.
    if (code >= 1 && code <= kExtensionCodes) {
      path.pop_back();
      path += '.';
      path += dir.codes[code - 1];
    }
    // The start sector is 24 bits, low byte first: 34 12 01 gives 0x1234 + 0x10000 = 0x11234.
    const std::uint32_t start_sector = load_le<std::uint16_t>(record) + record[2] * 65536u;
    const std::uint32_t aux = dir.variant == PakVariant::C ? load_le<std::uint32_t>(record + 11) : 0;
    // Decoding waits until the name is whole, since a prefix may end inside a multi-byte
    // character.
    pak.index.insert_or_assign(normalise_asset_path(core::decode_utf8_lossy(path)),
                               entry_from(load_le<std::uint32_t>(record + 7), start_sector, aux));
    p += header + fragment;
  }
  return {};
}

}  // namespace

Result<Pak> read_pak(SharedImageFile file, std::uint64_t offset) {
  const Bytes head = BRENVIK_TRY(file->read_at(offset, kHeaderSize));
  if (std::string_view(reinterpret_cast<const char*>(head.data()), kMagic.size()) != kMagic)
    return fail("not a Brenvik PAK (magic {})", magic_list(head));
  // Rejecting other bytes here is what makes the cast to PakVariant below valid.
  if (head[7] != 'C' && head[7] != 'k') return fail("unknown PAK variant {}", quoted_char(head[7]));

  const std::uint64_t names_size = load_le<std::uint32_t>(head.data() + 28);
  const std::uint64_t families = load_le<std::uint32_t>(head.data() + 400);
  const std::uint64_t table_size = load_le<std::uint32_t>(head.data() + 404);
  // In 64 bits, so no field can wrap it; read_at checks it against the file before allocating.
  const std::uint64_t directory_size = kHeaderSize + kFamilySize * families + table_size + names_size;
  const Bytes bytes = BRENVIK_TRY(file->read_at(offset, directory_size));

  Directory dir{bytes, static_cast<PakVariant>(head[7]), families, kHeaderSize + kFamilySize * families,
                kHeaderSize + kFamilySize * families + table_size, names_size, {}};
  for (std::size_t i = 0; i < kExtensionCodes; ++i) dir.codes[i] = text_field(bytes.data() + 276 + 4 * i, 4);

  Pak pak;
  pak.label = trim_brackets(text_field(bytes.data() + 8, 20));
  // The handle moves only after the last directory read; from here on it is reached through
  // pak.file.
  pak.file = std::move(file);
  pak.offset = offset;
  pak.variant = dir.variant;
  BRENVIK_CHECK(index_families(dir, pak));
  BRENVIK_CHECK(index_name_list(dir, pak));
  return pak;
}

// The pointer refers into pak.index, so it is good only while the pak lives and that entry stays
// in place. Null means the path is not indexed.
const PakEntry* pak_lookup(const Pak& pak, std::string_view path) {
  const auto it = pak.index.find(normalise_asset_path(path));
  return it == pak.index.end() ? nullptr : &it->second;
}

Result<Bytes> read_disc_file(const Pak& pak, std::string_view path) {
  const PakEntry* entry = pak_lookup(pak, path);
  if (!entry) return fail("{} not in PAK", path);
  // Widening the sector before the multiplication keeps offsets beyond 4 GiB intact.
  return pak.file->read_at(pak.offset + std::uint64_t{entry->start_sector} * kPakSectorSize, entry->size);
}

}  // namespace brenvik::assets
