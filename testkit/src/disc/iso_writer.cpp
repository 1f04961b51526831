/*
 * Builds an ISO 9660 image in memory from a tree of files and folders. The build copies the tree,
 * sorts it unless told not to, numbers the folders for the path tables, gives every node its
 * sectors, and then writes the descriptors, tables, folder records and file data at those places.
 * Layout and the path entries refer to nodes by address, so the tree must be in its final order
 * before either is filled and must stay unmoved until the image is complete. Sizes are worked out
 * before writing, so each sizing function has to agree with the code that later writes the same
 * bytes.
 */
#include "brenvik/testkit/disc/iso_writer.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>

namespace brenvik::testkit::disc {
namespace {

struct Extent {
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

// A directory record has 33 bytes besides its name and is padded to an even length: a 13-byte name
// gives 46, a 14-byte name 47 and then 48.
std::size_t record_length(std::size_t name_length) {
  const std::size_t length = 33 + name_length;
  return length + (length % 2);
}

// Bytes a folder's records take, each record kept inside one sector.
std::uint32_t folder_size(const IsoNode& folder) {
  std::size_t used = 0;
  auto place = [&](std::size_t length) {
    // A record that would cross a sector end moves to the next sector: with 2048-byte sectors, a
    // 34-byte record at 2040 goes to 2048. write_folder must skip in the same way, or its records
    // would not fit the extent.
    if (used % kIsoSector + length > kIsoSector) used = (used / kIsoSector + 1) * kIsoSector;
    used += length;
  };
  // The folder's own record and its parent's come first, each with a one-byte name. They also make
  // an empty folder take one sector.
  place(record_length(1));
  place(record_length(1));
  for (const IsoNode& child : folder.children) place(record_length(child.name.size()));
  return static_cast<std::uint32_t>((used + kIsoSector - 1) / kIsoSector * kIsoSector);
}

std::uint32_t sectors_for(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kIsoSector - 1) / kIsoSector); }

// Stores the number twice, little-endian and then big-endian, so 1 becomes 01 00 00 00 00 00 00
// 01.
void put_both_u32(ByteWriter& w, std::uint32_t v) {
  w.u32(v);
  w.u32(__builtin_bswap32(v));
}
void put_both_u16(ByteWriter& w, std::uint16_t v) {
  w.u16(v);
  w.u16(__builtin_bswap16(v));
}

Bytes directory_record(std::string_view name, Extent extent, bool folder) {
  ByteWriter w;
  // The first byte is the record's full length, padding included, which is how a reader steps to
  // the next record. It is a single byte, so the length has to stay below 256.
  w.u8(static_cast<std::uint8_t>(record_length(name.size()))).u8(0);
  put_both_u32(w, extent.sector);
  put_both_u32(w, extent.size);
  w.u8(126).u8(1).u8(1).u8(0).u8(0).u8(0).u8(0);  // 2026-01-01 00:00:00 UTC
  w.u8(folder ? 0x02 : 0x00).u8(0).u8(0);
  put_both_u16(w, 1);
  w.u8(static_cast<std::uint8_t>(name.size())).raw(name);
  w.align(2);
  return w.take();
}

// A file identifier's parts: "NAME.EXT;VERSION"; a folder's identifier is all name.
struct IsoIdentifier {
  std::string_view name, extension;
  unsigned version = 0;
};

IsoIdentifier split_identifier(std::string_view id) {
  IsoIdentifier out;
  const std::size_t semicolon = id.find(';');
  if (semicolon != std::string_view::npos) {
    const std::string_view digits = id.substr(semicolon + 1);
    // Without readable digits from_chars leaves the version at 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), out.version);
    id = id.substr(0, semicolon);
  }
  // The split is at the first dot, so "A.B.C" has the name "A" and the extension "B.C".
  const std::size_t dot = id.find('.');
  out.name = id.substr(0, dot);
  if (dot != std::string_view::npos) out.extension = id.substr(dot + 1);
  return out;
}

// Byte order, the shorter text compared as if padded on the right with spaces.
int compare_space_padded(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The unsigned cast puts bytes from 0x80 up after ASCII instead of before it.
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

void sort_records(IsoNode& folder) {
  std::stable_sort(folder.children.begin(), folder.children.end(),
                   [](const IsoNode& a, const IsoNode& b) { return iso_record_before(a.name, b.name); });
  for (IsoNode& child : folder.children)
    if (child.folder) sort_records(child);
}

class Layout {
 public:
  // Folders first (depth first, each folder's extent before its subfolders'), then file data.
  void assign_folders(const IsoNode& folder, std::uint32_t& next) {
    extents_[&folder] = {next, folder_size(folder)};
    next += sectors_for(extents_[&folder].size);
    for (const IsoNode& child : folder.children)
      if (child.folder) assign_folders(child, next);
  }
  void assign_files(const IsoNode& folder, std::uint32_t& next) {
    for (const IsoNode& child : folder.children) {
      if (child.folder) {
        assign_files(child, next);
      } else {
        // An empty file gets the current sector without advancing, so it shares its start with the
        // next file.
        extents_[&child] = {next, static_cast<std::uint32_t>(child.data.size())};
        next += sectors_for(child.data.size());
      }
    }
  }
  Extent at(const IsoNode& node) const { return extents_.at(&node); }

 private:
  std::map<const IsoNode*, Extent> extents_;
};

void write_at(Bytes& image, std::size_t offset, const Bytes& data) {
  if (image.size() < offset + data.size()) image.resize(offset + data.size());
  std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

void write_folder(Bytes& image, const Layout& layout, const IsoNode& folder, const IsoNode& parent,
                  std::vector<std::uint64_t>* records) {
  const Extent self = layout.at(folder);
  std::size_t pos = std::size_t{self.sector} * kIsoSector;
  auto put = [&](const Bytes& record) {
    if (pos % kIsoSector + record.size() > kIsoSector) pos = (pos / kIsoSector + 1) * kIsoSector;
    write_at(image, pos, record);
    const std::size_t at = pos;
    pos += record.size();
    return at;
  };
  put(directory_record(std::string_view("\0", 1), self, true));
  // The root is passed as its own parent, so its second record points back at itself.
  put(directory_record(std::string_view("\1", 1), layout.at(parent), true));
  for (const IsoNode& child : folder.children) {
    const std::size_t at = put(directory_record(child.name, layout.at(child), child.folder));
    // Collects the byte offset of each of the root's child records, in written order; deeper
    // folders get a null list and report nothing.
    if (records) records->push_back(at);
  }
  for (const IsoNode& child : folder.children) {
    if (child.folder)
      write_folder(image, layout, child, folder, nullptr);
    else
      write_at(image, std::size_t{layout.at(child).sector} * kIsoSector, child.data);
  }
}

// The path table: every folder, level by level, each level ordered by parent number and then by
// name; a folder's number is its place in this order, counted from 1 (the root).
struct PathEntry {
  const IsoNode* folder;
  std::string_view name;  // "\0" for the root
  std::uint16_t parent;
};

std::vector<PathEntry> path_entries(const IsoNode& root) {
  std::vector<PathEntry> entries{{&root, std::string_view("\0", 1), 1}};
  // Each round handles one level and appends the next one after it. With folders A and B in the
  // root and C in A, the numbers are root 1, A 2, B 3, C 4, and C's parent is 2.
  for (std::size_t level_start = 0; level_start < entries.size();) {
    const std::size_t level_end = entries.size();
    for (std::size_t e = level_start; e < level_end; ++e) {
      std::vector<const IsoNode*> subfolders;
      for (const IsoNode& child : entries[e].folder->children)
        if (child.folder) subfolders.push_back(&child);
      // Sorted here as well, because the path table keeps its order even when the records are left
      // in the given order.
      std::ranges::stable_sort(subfolders, [](const IsoNode* a, const IsoNode* b) { return iso_record_before(a->name, b->name); });
      for (const IsoNode* sub : subfolders) entries.push_back({sub, sub->name, static_cast<std::uint16_t>(e + 1)});
    }
    level_start = level_end;
  }
  return entries;
}

// Must match path_table byte for byte: 8 fixed bytes plus the name padded to even, so the root
// takes 10. What follows the tables is placed from this size.
std::uint32_t path_table_size(const std::vector<PathEntry>& entries) {
  std::size_t size = 0;
  for (const PathEntry& e : entries) size += 8 + e.name.size() + e.name.size() % 2;
  return static_cast<std::uint32_t>(size);
}

// One table of the path entries, with numbers in little-endian (type L) or big-endian (type M).
Bytes path_table(const std::vector<PathEntry>& entries, const Layout& layout, bool big_endian) {
  ByteWriter w;
  for (const PathEntry& e : entries) {
    w.u8(static_cast<std::uint8_t>(e.name.size())).u8(0);
    const std::uint32_t sector = layout.at(*e.folder).sector;
    w.u32(big_endian ? __builtin_bswap32(sector) : sector);
    w.u16(big_endian ? __builtin_bswap16(e.parent) : e.parent);
    w.raw(e.name);
    w.align(2);
  }
  return w.take();
}

// A date and time of the volume descriptor: sixteen digits and the offset from UTC (0).
void put_volume_date(ByteWriter& w, std::string_view digits) { w.raw(digits).u8(0); }

struct VolumeLayout {
  std::uint32_t volume_sectors;
  std::uint32_t path_table_size;
  std::uint32_t l_table_sector, m_table_sector;
};

Bytes volume_descriptor(std::uint8_t type, Bytes root_record, const VolumeLayout& v) {
  ByteWriter w;
  w.u8(type).raw("CD001").u8(1).u8(0);
  // The text must not be longer than its field, since the unsigned subtraction would wrap to a
  // huge fill.
  auto padded = [&](std::string_view text, std::size_t width) { w.raw(text).fill(width - text.size(), ' '); };
  padded("BRENVIK", 32);  // system identifier
  padded("SAMPLE", 32);   // volume identifier
  w.zeros(8);
  put_both_u32(w, v.volume_sectors);
  w.zeros(32);
  put_both_u16(w, 1);  // volume set size
  put_both_u16(w, 1);  // volume sequence number
  put_both_u16(w, static_cast<std::uint16_t>(kIsoSector));
  put_both_u32(w, v.path_table_size);
  w.u32(v.l_table_sector).u32(0);                                      // type L table, no optional copy
  w.u32(__builtin_bswap32(v.m_table_sector)).u32(0);                   // type M table, no optional copy
  // The root record has to start at byte 156; a field of the wrong width above would shift it, and
  // this check stops that.
  if (w.size() != 156) throw std::logic_error("volume descriptor layout");
  w.raw(root_record);
  padded("", 128);          // volume set
  padded("BRENVIK", 128);   // publisher
  padded("", 128);          // data preparer
  padded("TESTKIT", 128);   // application
  padded("", 37 * 3);       // copyright, abstract and bibliographic files
  put_volume_date(w, "2026010100000000");  // creation
  put_volume_date(w, "2026010100000000");  // modification
  put_volume_date(w, "0000000000000000");  // expiration: none
  put_volume_date(w, "0000000000000000");  // effective: at once
  // The root record takes 34 bytes from 156, the text fields 623 more and the four dates 17 each,
  // which makes 881.
  if (w.size() != 881) throw std::logic_error("volume descriptor layout");
  w.u8(1);  // file structure version
  w.zeros(kIsoSector - w.size());
  return w.take();
}

}  // namespace

bool iso_record_before(std::string_view a, std::string_view b) {
  const IsoIdentifier x = split_identifier(a), y = split_identifier(b);
  if (const int c = compare_space_padded(x.name, y.name); c != 0) return c < 0;
  if (const int c = compare_space_padded(x.extension, y.extension); c != 0) return c < 0;
  // Higher versions come first: "A.TXT;2" before "A.TXT;1". Equal identifiers give false both
  // ways, which the sort needs.
  return x.version > y.version;
}

IsoNode IsoNode::file(std::string name, Bytes data) { return {std::move(name), std::move(data), {}, false}; }
IsoNode IsoNode::file(std::string name, std::string_view text) {
  return file(std::move(name), Bytes(text.begin(), text.end()));
}
IsoNode IsoNode::dir(std::string name, std::vector<IsoNode> children) {
  return {std::move(name), {}, std::move(children), true};
}

IsoWriter& IsoWriter::add(IsoNode node) {
  root_.push_back(std::move(node));
  return *this;
}
IsoWriter& IsoWriter::add_file(std::string name, Bytes data) { return add(IsoNode::file(std::move(name), std::move(data))); }
IsoWriter& IsoWriter::add_file(std::string name, std::string_view text) {
  return add(IsoNode::file(std::move(name), text));
}
IsoWriter& IsoWriter::descriptor_type(std::uint8_t type) {
  descriptor_type_ = type;
  return *this;
}
IsoWriter& IsoWriter::records_in_given_order() {
  sorted_ = false;
  return *this;
}

IsoImage IsoWriter::build() const {
  // Works on a copy, so build can be repeated and root_ keeps its order.
  IsoNode root = IsoNode::dir("", root_);
  if (sorted_) sort_records(root);
  // After the system area, the descriptor and the terminator: the two path tables, then folders.
  const std::vector<PathEntry> paths = path_entries(root);
  const std::uint32_t table_size = path_table_size(paths);
  const std::uint32_t table_sectors = sectors_for(table_size);
  // Sectors 0 to 15 are the system area, 16 the descriptor and 17 the terminator. With one-sector
  // tables, L is at 18, M at 19 and the root folder at 20.
  std::uint32_t next = 18 + 2 * table_sectors;
  Layout layout;
  // Folders are placed before files, and afterwards next is the image's total sector count.
  layout.assign_folders(root, next);
  layout.assign_files(root, next);

  IsoImage out;
  out.bytes.assign(std::size_t{next} * kIsoSector, 0);
  const VolumeLayout volume{next, table_size, 18, 18 + table_sectors};
  write_at(out.bytes, 16 * kIsoSector,
           volume_descriptor(descriptor_type_, directory_record(std::string_view("\0", 1), layout.at(root), true), volume));
  ByteWriter terminator;
  terminator.u8(255).raw("CD001").u8(1).zeros(kIsoSector - 7);
  write_at(out.bytes, 17 * kIsoSector, terminator.bytes());
  write_at(out.bytes, std::size_t{volume.l_table_sector} * kIsoSector, path_table(paths, layout, false));
  write_at(out.bytes, std::size_t{volume.m_table_sector} * kIsoSector, path_table(paths, layout, true));
  write_folder(out.bytes, layout, root, root, &out.root_records);
  out.root_offset = std::uint64_t{layout.at(root).sector} * kIsoSector;
  out.root_size = layout.at(root).size;
  out.bytes.resize(std::size_t{next} * kIsoSector);
  return out;
}

}  // namespace brenvik::testkit::disc
