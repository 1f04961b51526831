#include "brenvik/testkit/disc/iso_writer.hpp"

#include <map>
#include <stdexcept>

namespace brenvik::testkit::disc {
namespace {

struct Extent {
  std::uint32_t sector = 0;
  std::uint32_t size = 0;
};

std::size_t record_length(std::size_t name_length) {
  const std::size_t length = 33 + name_length;
  return length + (length % 2);
}

// Bytes a folder's records take, each record kept inside one sector.
std::uint32_t folder_size(const IsoNode& folder) {
  std::size_t used = 0;
  auto place = [&](std::size_t length) {
    if (used % kIsoSector + length > kIsoSector) used = (used / kIsoSector + 1) * kIsoSector;
    used += length;
  };
  place(record_length(1));
  place(record_length(1));
  for (const IsoNode& child : folder.children) place(record_length(child.name.size()));
  return static_cast<std::uint32_t>((used + kIsoSector - 1) / kIsoSector * kIsoSector);
}

std::uint32_t sectors_for(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kIsoSector - 1) / kIsoSector); }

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
  put(directory_record(std::string_view("\1", 1), layout.at(parent), true));
  for (const IsoNode& child : folder.children) {
    const std::size_t at = put(directory_record(child.name, layout.at(child), child.folder));
    if (records) records->push_back(at);
  }
  for (const IsoNode& child : folder.children) {
    if (child.folder)
      write_folder(image, layout, child, folder, nullptr);
    else
      write_at(image, std::size_t{layout.at(child).sector} * kIsoSector, child.data);
  }
}

Bytes volume_descriptor(std::uint8_t type, Bytes root_record, std::uint32_t volume_sectors) {
  ByteWriter w;
  w.u8(type).raw("CD001").u8(1).u8(0);
  w.fixed_text("BRENVIK", 32).fixed_text("SAMPLE", 32).zeros(8);
  put_both_u32(w, volume_sectors);
  w.zeros(32);
  put_both_u16(w, 1);  // volume set size
  put_both_u16(w, 1);  // volume sequence number
  put_both_u16(w, static_cast<std::uint16_t>(kIsoSector));
  put_both_u32(w, 0);  // path table size (no path table is written)
  w.u32(0).u32(0).u32(0).u32(0);
  if (w.size() != 156) throw std::logic_error("volume descriptor layout");
  w.raw(root_record);
  w.zeros(kIsoSector - w.size());
  return w.take();
}

}  // namespace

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

IsoImage IsoWriter::build() const {
  const IsoNode root = IsoNode::dir("", root_);
  Layout layout;
  std::uint32_t next = 18;  // after the system area, the descriptor and the terminator
  layout.assign_folders(root, next);
  layout.assign_files(root, next);

  IsoImage out;
  out.bytes.assign(std::size_t{next} * kIsoSector, 0);
  write_at(out.bytes, 16 * kIsoSector,
           volume_descriptor(descriptor_type_, directory_record(std::string_view("\0", 1), layout.at(root), true), next));
  ByteWriter terminator;
  terminator.u8(255).raw("CD001").u8(1).zeros(kIsoSector - 7);
  write_at(out.bytes, 17 * kIsoSector, terminator.bytes());
  write_folder(out.bytes, layout, root, root, &out.root_records);
  out.root_offset = std::uint64_t{layout.at(root).sector} * kIsoSector;
  out.root_size = layout.at(root).size;
  out.bytes.resize(std::size_t{next} * kIsoSector);
  return out;
}

}  // namespace brenvik::testkit::disc
