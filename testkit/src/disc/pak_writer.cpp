/*
 * Builds a PAK archive in memory from numbered families and named files. The directory comes
 * first: a fixed header, one record per family, a table of member sizes and sectors, and the name
 * list. Its size is computed before anything is written, because the file data starts at the next
 * sector boundary and the directory itself stores those sectors. The other PakWriter methods
 * collect input, and build, which is const, lays it out.
 */
#include "brenvik/testkit/disc/pak_writer.hpp"

#include <stdexcept>

namespace brenvik::testkit::disc {
namespace {

// 8 bytes of signature, 20 of label, 4 of list size, 244 zeros, 31 codes of 4 and two 4-byte
// numbers make 408. Changing a header field in build means changing this number too.
constexpr std::size_t kHeader = 408;
constexpr std::size_t kFamily = 116;

// The top two bits are kept for top_bits, hence the limit of 2^30: size 5 with top_bits 2 gives
// 0x80000005.
std::uint32_t size_word(std::size_t size, std::uint8_t top_bits) {
  if (size >= (1u << 30)) throw std::invalid_argument("PAK file too large");
  return static_cast<std::uint32_t>(size) | (std::uint32_t{top_bits} << 30);
}

std::string raw_name(const PakNamedFile& file) {
  std::string name = file.name;
  // The code is added as a last raw byte, so it takes part in the prefix comparison and counts
  // towards the fragment length.
  if (file.extension_code != 0) name += static_cast<char>(file.extension_code);
  return name;
}

// Front compression: keep the longest shared prefix (at most 127 bytes) of the previous name,
// leaving at least one byte of fragment, since a zero fragment length ends the list.
Bytes name_list(char variant, const std::vector<PakNamedFile>& files, const std::vector<std::uint32_t>& sectors) {
  ByteWriter w;
  std::string previous;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = raw_name(files[i]);
    // An empty name has to be refused first, because name.size() - 1 would wrap in the loop below.
    if (name.empty()) throw std::invalid_argument("empty PAK name");
    // After "CAR1", the name "CAR2" keeps 3 and stores "2". A repeated "CAR1" also keeps 3, and
    // stores its last "1".
    std::size_t keep = 0;
    while (keep < previous.size() && keep < name.size() - 1 && keep < 127 && previous[keep] == name[keep]) ++keep;
    const std::string_view fragment = std::string_view(name).substr(keep);
    if (fragment.size() > 255) throw std::invalid_argument("PAK name fragment longer than 255 bytes");
    w.raw(pak_name_record(variant, static_cast<std::uint8_t>(keep), fragment, sectors[i],
                          size_word(files[i].data.size(), files[i].top_bits), files[i].aux_word));
    previous = name;
  }
  return w.take();
}

}  // namespace

Bytes pak_name_record(char variant, std::uint8_t keep, std::string_view fragment, std::uint32_t start_sector,
                      std::uint32_t size_word, std::uint32_t aux_word) {
  ByteWriter w;
  // The sector takes 24 bits, low 16 first: 0x012345 is written as 45 23 01. Higher bits are
  // dropped.
  w.u16(static_cast<std::uint16_t>(start_sector & 0xffff)).u8(static_cast<std::uint8_t>(start_sector >> 16));
  w.u8(keep).u8(static_cast<std::uint8_t>(fragment.size())).u16(0).u32(size_word);
  // Variant C records are 15 bytes plus the fragment, the others 11.
  if (variant == 'C') w.u32(aux_word);
  w.raw(fragment);
  return w.take();
}

PakWriter& PakWriter::label(std::string text) {
  label_ = std::move(text);
  return *this;
}
PakWriter& PakWriter::extension_codes(std::vector<std::string> codes) {
  if (codes.size() > 31) throw std::invalid_argument("a PAK has 31 extension codes");
  codes_ = std::move(codes);
  return *this;
}
PakWriter& PakWriter::add_file(std::string name, Bytes data, std::uint8_t extension_code) {
  return add({std::move(name), std::move(data), extension_code, 0, 0});
}
PakWriter& PakWriter::add_file(std::string name, std::string_view text, std::uint8_t extension_code) {
  return add_file(std::move(name), Bytes(text.begin(), text.end()), extension_code);
}
PakWriter& PakWriter::add(PakNamedFile file) {
  named_.push_back(std::move(file));
  return *this;
}
PakWriter& PakWriter::add_family(PakFamily family) {
  families_.push_back(std::move(family));
  return *this;
}
PakWriter& PakWriter::name_list_bytes(Bytes list) {
  name_list_ = std::move(list);
  return *this;
}

Bytes PakWriter::build() const {
  const std::size_t stride = variant_ == 'C' ? 12 : 8;
  std::size_t table_size = 0;
  for (const PakFamily& family : families_) table_size += family.members.size() * stride;

  // The name list's size does not depend on the sectors, so the directory size is known first.
  const std::vector<std::uint32_t> no_sectors(named_.size(), 0);
  const Bytes sized_list = name_list_ ? *name_list_ : name_list(variant_, named_, no_sectors);
  const std::size_t directory = kHeader + kFamily * families_.size() + table_size + sized_list.size();

  // File data: family members first, then the named files, each from a sector boundary.
  std::uint32_t next = static_cast<std::uint32_t>((directory + kPakSector - 1) / kPakSector);
  // Hands out sectors in call order. An empty file takes none, so the next one gets the same
  // start.
  auto allocate = [&](std::size_t size) {
    const std::uint32_t sector = next;
    next += static_cast<std::uint32_t>((size + kPakSector - 1) / kPakSector);
    return sector;
  };
  std::vector<std::vector<std::uint32_t>> member_sectors;
  for (const PakFamily& family : families_) {
    auto& sectors = member_sectors.emplace_back();
    // An absent member keeps its place with sector 0, so later members keep their numbers.
    for (const auto& member : family.members) sectors.push_back(member ? allocate(member->size()) : 0);
  }
  std::vector<std::uint32_t> named_sectors;
  for (const PakNamedFile& file : named_) named_sectors.push_back(allocate(file.data.size()));

  ByteWriter w;
  w.raw("TulkWhP").u8(static_cast<std::uint8_t>(variant_)).fixed_text(label_, 20);
  w.u32(static_cast<std::uint32_t>(sized_list.size())).zeros(244);
  for (std::size_t i = 0; i < 31; ++i) w.fixed_text(i < codes_.size() ? codes_[i] : "", 4);
  w.u32(static_cast<std::uint32_t>(families_.size())).u32(static_cast<std::uint32_t>(table_size));

  std::size_t table_offset = 0;
  for (const PakFamily& family : families_) {
    const auto count = static_cast<std::uint32_t>(family.members.size());
    if (count == 0 && !family.last) throw std::invalid_argument("a PAK family without members needs its last number");
    w.fixed_text(family.extension, 4).fixed_text(family.name, 96).zeros(4);
    // The last number is inclusive: first 5 with 3 members gives 7. Without members it would fall
    // below first, so it has to be given.
    w.u32(family.first).u32(family.last ? *family.last : family.first + count - 1);
    // Counted in bytes from the table's start: with stride 12, families of 3 and 2 members begin
    // at 0 and 36.
    w.u32(static_cast<std::uint32_t>(table_offset));
    table_offset += count * stride;
  }
  for (std::size_t f = 0; f < families_.size(); ++f) {
    const PakFamily& family = families_[f];
    for (std::size_t m = 0; m < family.members.size(); ++m) {
      const auto& member = family.members[m];
      w.u32(member ? size_word(member->size(), 0) : 0).u32(member_sectors[f][m]);
      if (variant_ == 'C') w.u32(member ? family.aux_word : 0);
    }
  }
  w.raw(name_list_ ? *name_list_ : name_list(variant_, named_, named_sectors));

  Bytes out = w.take();
  out.resize(std::size_t{next} * kPakSector, 0);
  auto place = [&](std::uint32_t sector, const Bytes& data) {
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(std::size_t{sector} * kPakSector));
  };
  for (std::size_t f = 0; f < families_.size(); ++f)
    for (std::size_t m = 0; m < families_[f].members.size(); ++m)
      if (families_[f].members[m]) place(member_sectors[f][m], *families_[f].members[m]);
  // With a ready-made name list the named files' sectors stay reserved but their data is not
  // copied.
  if (!name_list_)
    for (std::size_t i = 0; i < named_.size(); ++i) place(named_sectors[i], named_[i].data);
  return out;
}

}  // namespace brenvik::testkit::disc
